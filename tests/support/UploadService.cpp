/*
 * Plays the server side of a chunked upload protocol for tests: a signed dispatch opens, resumes
 * or cancels an upload, a check reports how many bytes are held, and chunks append bytes until the
 * upload turns into a file. A request passes IntakeFor, which counts it, and then Handle, which
 * wraps the route's handler in a scripted fault and saves the state before the reply goes out.
 * Both run on the service's callbacks and share uploads, files, faults and counters with the
 * test's own calls under m_mutex. SetStore with a folder has to come before SetStateFile, which
 * reloads what an earlier run saved.
 */
#include "UploadService.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pro/common/SHA1.h"
#include "pro/common/Utils.h"

namespace kivtest {

namespace {

// The largest data part that Chunk accepts, 1 MiB. The body limit set in the constructor is
// derived from it.
const long long kMaxChunk = 1048576;
// Dispatch and CheckUploadQuery refuse a request whose appversion is not exactly this text.
const char* const kClientVersion = "1.0.2.26";
// Pick codes name files in the service's folder: only these letters, so
// that each is one plain name there.
const char* const kPickCodeAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
// NewPickCode makes codes of 12 letters; this wider bound applies to codes read back from a state
// file.
const size_t kMaxPickCode = 64;

// SetStateFile tests codes with this before they become part of a path. A slash or a dot is
// outside the alphabet, so a code such as "../x" cannot lead out of the folder.
bool IsPickCode(const std::string& code)
{
    return !code.empty() && code.size() <= kMaxPickCode &&
           code.find_first_not_of(kPickCodeAlphabet) == std::string::npos;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Hashes the whole text in one call. The digest of no bytes is a constant and is returned without
// calling GetHash, which takes a non-const pointer, hence the cast.
std::string Sha1(const std::string& bytes)
{
    if (bytes.empty()) return "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709";
    std::string out;
    Utils::GetHash(reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data())),
                   static_cast<unsigned int>(bytes.size()), out);
    return out;
}

// Ends the running digest and writes its five 32-bit words as 40 uppercase hex digits. Ending it
// changes the context, so no more input may follow. The text is empty if the digest cannot be had.
std::string DigestText(SHA1Context& context)
{
    if (!SHA1Result(&context)) return std::string();
    char text[41];
    // Each call writes 8 digits and a terminator, which the next call overwrites. The last one
    // starts at 32 and puts its terminator at 40, the final byte of the array.
    for (int i = 0; i < 5; ++i) snprintf(text + i * 8, 9, "%08X", context.Message_Digest[i]);
    return std::string(text, 40);
}

std::string Json(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

// The connection is closed after the reply, and the header says so, so a client needs a new
// connection for its next request.
ScriptedReply JsonReply(const Json::Value& value)
{
    ScriptedReply reply = ScriptedReply::Ok(Json(value));
    reply.Header("Content-Type", "application/json");
    reply.Header("Connection", "close");
    reply.closeAfter = true;
    return reply;
}

// Keeps the order and the duplicates of the pairs, because the callers compare the whole list and
// so check the order of the keys as well.
std::vector<std::string> Keys(const Pairs& pairs)
{
    std::vector<std::string> keys;
    for (const auto& p : pairs) keys.push_back(p.first);
    return keys;
}

// Returns the first match, and an empty text both for a missing key and for an empty value. Where
// the difference matters, the callers ask Has.
std::string Value(const Pairs& pairs, const std::string& key)
{
    for (const auto& p : pairs)
        if (p.first == key) return p.second;
    return std::string();
}

bool Has(const Pairs& pairs, const std::string& key)
{
    for (const auto& p : pairs)
        if (p.first == key) return true;
    return false;
}

std::string Join(const std::vector<std::string>& keys)
{
    std::string out;
    for (const auto& k : keys) out += (out.empty() ? "" : ",") + k;
    return out;
}

// Takes digits only: a sign, a space or an empty text fails. The limit of 18 digits keeps the sum
// in range, since 999999999999999999 is below the largest long long (about 9.22e18). On failure
// `out` is left as it was.
bool ParseDecimal(const std::string& text, long long& out)
{
    if (text.empty() || text.size() > 18) return false;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

// Maps random bytes onto the alphabet by remainder. With 36 letters the first four are slightly
// likelier, since 256 = 7 * 36 + 4 gives them 8 byte values and the others 7; with 16 hex digits
// the spread is even. The text comes out shorter than asked if the random source cannot be opened
// or read.
std::string RandomText(size_t length, const char* alphabet)
{
    std::string out;
    unsigned char bytes[64];
    size_t n = strlen(alphabet);
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    while (out.size() < length) {
        ssize_t got = fd >= 0 ? read(fd, bytes, sizeof(bytes)) : -1;
        if (got <= 0) break;
        for (ssize_t i = 0; i < got && out.size() < length; ++i) out += alphabet[bytes[i] % n];
    }
    if (fd >= 0) close(fd);
    return out;
}

// One part of a multipart/form-data body.
struct Part {
    // dataStart and dataLength are offsets into the body that was parsed, so a Part is of use only
    // as long as that body lives unchanged.
    std::string name;
    bool hasFilename = false;
    std::string filename;
    size_t dataStart = 0;
    size_t dataLength = 0;
};

// The value of `key="..."` in a Content-Disposition line.
bool DispositionValue(const std::string& line, const std::string& key, std::string& out)
{
    // The leading "; " keeps a search for name from matching inside filename: `; filename="a"`
    // does not contain `; name="`.
    std::string mark = "; " + key + "=\"";
    size_t at = line.find(mark);
    if (at == std::string::npos) return false;
    at += mark.size();
    size_t end = line.find('"', at);
    if (end == std::string::npos) return false;
    out = line.substr(at, end - at);
    return true;
}

// Splits `body` on `boundary`; data stays in place (offsets into body).
bool ParseMultipart(const std::string& body, const std::string& boundary, std::vector<Part>& parts,
                    std::string& problem)
{
    const std::string first = "--" + boundary + "\r\n";
    // The line end before a boundary belongs to the delimiter and not to the data, so a part
    // holding "abc" has length 3. An empty part has its delimiter right at dataStart and gets
    // length 0.
    const std::string delimiter = "\r\n--" + boundary;
    if (body.compare(0, first.size(), first) != 0) {
        problem = "body does not open with the boundary";
        return false;
    }
    size_t at = first.size();
    // Each turn reads one part: its header block up to the blank line, then its data up to the
    // next delimiter. Two dashes after the delimiter end the body, a line end leads to the next
    // part, and other bytes are a problem.
    for (;;) {
        size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string::npos) {
            problem = "part without a blank line";
            return false;
        }
        Part part;
        std::string head = body.substr(at, headEnd - at);
        size_t lineStart = 0;
        bool disposition = false;
        // The last header line has no line end inside `head`, so lineEnd becomes head.size() and
        // the step of 2 carries lineStart past the end, which stops the loop.
        while (lineStart <= head.size()) {
            size_t lineEnd = head.find("\r\n", lineStart);
            if (lineEnd == std::string::npos) lineEnd = head.size();
            std::string line = head.substr(lineStart, lineEnd - lineStart);
            // The header name is compared exactly, 20 bytes with its colon, so another spelling of
            // the case does not count as a disposition.
            if (line.compare(0, 20, "Content-Disposition:") == 0) {
                disposition = true;
                if (line.find(": form-data") == std::string::npos || !DispositionValue(line, "name", part.name)) {
                    problem = "bad disposition: " + line;
                    return false;
                }
                part.hasFilename = DispositionValue(line, "filename", part.filename);
            }
            lineStart = lineEnd + 2;
        }
        if (!disposition) {
            problem = "part without a disposition";
            return false;
        }
        part.dataStart = headEnd + 4;
        // The search is a plain byte search through the data, so the data must not contain a line
        // end followed by the boundary, as multipart requires of a sender.
        size_t end = body.find(delimiter, part.dataStart);
        if (end == std::string::npos) {
            problem = "part " + part.name + " without a closing boundary";
            return false;
        }
        part.dataLength = end - part.dataStart;
        parts.push_back(part);
        at = end + delimiter.size();
        if (body.compare(at, 2, "--") == 0) {
            at += 2;
            // A line end after the last boundary is allowed, nothing else.
            if (at != body.size() && body.compare(at, std::string::npos, "\r\n") != 0) {
                problem = "bytes after the closing boundary";
                return false;
            }
            return true;
        }
        if (body.compare(at, 2, "\r\n") != 0) {
            problem = "boundary not followed by a line end";
            return false;
        }
        at += 2;
    }
}

// An empty result means that there is no usable boundary, and Chunk then refuses the request.
// Parameters after the boundary and a pair of quotes around it are cut off: `multipart/form-data;
// boundary="xy"; a=b` gives xy.
std::string BoundaryOf(const std::string& contentType)
{
    const std::string mark = "boundary=";
    if (contentType.compare(0, 20, "multipart/form-data;") != 0) return std::string();
    size_t at = contentType.find(mark);
    if (at == std::string::npos) return std::string();
    std::string value = contentType.substr(at + mark.size());
    size_t semicolon = value.find(';');
    if (semicolon != std::string::npos) value.erase(semicolon);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

}  // namespace

// The service's own record of one upload. m_uploads owns it through a unique_ptr, so a reference
// or pointer to it stays valid when the map grows. The number of bytes in the store, info.held and
// the digest describe the same prefix of the file and have to be moved or reset together.
struct UploadService::Held {
    Upload info;
    std::string bytes;   // Store::Memory
    std::string path;    // Store::Folder: the part file
    SHA1Context digest;  // over the bytes held, in order
};

// Registers two callbacks for each route: the intake, which sees the request's head, and the
// handler, which sees the request with its body. The loop relies on the RouteId values running
// from 0 up to Count without gaps, and the same values index the request counters.
UploadService::UploadService(LoopbackService& service, const std::string& filler, const std::string& applicationId)
    : m_service(service), m_filler(filler), m_applicationId(applicationId)
{
    for (int i = 0; i < static_cast<int>(RouteId::Count); ++i) {
        RouteId route = static_cast<RouteId>(i);
        service.SetRoute(Method(route), Path(route),
                         [this, route](const RecordedRequest& request) { return Handle(route, request); });
        service.SetIntake(Method(route), Path(route),
                          [this, route](const RecordedRequest& head) { return IntakeFor(route, head); });
    }
    // A chunk and its multipart framing.
    service.SetBodyLimit(Method(RouteId::Chunk), Path(RouteId::Chunk), kMaxChunk + 64 * 1024);
}

UploadService::~UploadService()
{
    // The routes call into this object: the service must not serve them
    // after it is gone.
    m_service.Stop();
    if (m_stateFd >= 0) close(m_stateFd);
}

std::string UploadService::Path(RouteId route)
{
    switch (route) {
    case RouteId::Dispatch:
        return "/files/upload";
    case RouteId::Resume:
        return "/files/resume";
    case RouteId::Cancel:
        return "/files/cancel";
    case RouteId::Check:
        return "/up/2.0/check";
    case RouteId::Chunk:
        return "/up/2.0/bigupload";
    default:
        return std::string();
    }
}

std::string UploadService::Method(RouteId route) { return route == RouteId::Check ? "GET" : "POST"; }

std::string UploadService::UploadUrl() const { return m_service.BaseUrl() + Path(RouteId::Dispatch); }
std::string UploadService::ResumeUrl() const { return m_service.BaseUrl() + Path(RouteId::Resume); }
std::string UploadService::CancelUrl() const { return m_service.BaseUrl() + Path(RouteId::Cancel); }
// Uses a mutex of its own because Dispatch calls it with m_mutex already held; taking m_mutex
// again here would deadlock. SetServerBase lets the chunk and check address differ from that of
// the dispatch routes.
std::string UploadService::ServerUrl() const
{
    std::lock_guard<std::mutex> lock(m_baseMutex);
    return (m_serverBase.empty() ? m_service.BaseUrl() : m_serverBase) + "/up";
}

void UploadService::SetServerBase(const std::string& base)
{
    std::lock_guard<std::mutex> lock(m_baseMutex);
    m_serverBase = base;
}

void UploadService::AddUser(const std::string& userId, const std::string& userKey)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userKeys[userId] = userKey;
}

void UploadService::SetQuota(const std::string& userId, long long bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quota[userId] = bytes;
}

void UploadService::SetStore(Store store, const std::string& folder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_store = store;
    m_folder = folder;
}

// Makes content known without its bytes. Dispatch then answers an upload with this file id as
// already there, and one that sends only the quick id with status 300. The state file does not
// record this, so it has to be added again after a restart.
void UploadService::AddHeldContent(const std::string& fileId, const std::string& quickId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!fileId.empty()) m_contentByFileId[fileId] = fileId;
    if (!quickId.empty()) m_fileIdByQuickId[quickId] = fileId;
}

// Puts an upload in place as if heldBytes had arrived already, so that a test can begin in the
// middle. It goes through the same steps as a dispatch followed by chunks: digest, store,
// registration, and completion if nothing is left to send.
std::string UploadService::AddUpload(const std::string& userId, const std::string& fileId, const std::string& quickId,
                                     long long size, const std::string& heldBytes, const std::string& folderId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::unique_ptr<Held> held(new Held);
    // The digest has to cover the added bytes, because later chunks continue it and Complete takes
    // the file's SHA-1 from it.
    SHA1Reset(&held->digest);
    Upload& u = held->info;
    u.pickCode = NewPickCode();
    u.userId = userId;
    u.fileId = fileId;
    u.quickId = quickId;
    u.fileName = "added";
    u.folderId = folderId;
    u.size = size;
    u.held = static_cast<long long>(heldBytes.size());
    u.uploadKey = RandomText(32, "0123456789abcdef");
    u.uploadTime = Utils::StringI2S(static_cast<long long>(time(nullptr)));
    if (!heldBytes.empty())
        SHA1Input(&held->digest, reinterpret_cast<const unsigned char*>(heldBytes.data()),
                  static_cast<unsigned int>(heldBytes.size()));
    if (m_store == Store::Memory) held->bytes = heldBytes;
    if (m_store == Store::Folder) {
        held->path = m_folder + "/" + u.pickCode + ".part";
        FILE* f = fopen(held->path.c_str(), "wbe");
        if (f) {
            fwrite(heldBytes.data(), 1, heldBytes.size(), f);
            fclose(f);
        }
    }
    std::string code = u.pickCode;
    m_uploadOrder.push_back(code);
    m_uploads[code] = std::move(held);
    MarkChanged(code);
    // `u` still refers to the live record: moving the unique_ptr changed its owner, not its
    // address. An upload of size 0 with no bytes is completed here too.
    if (u.held == u.size) Complete(*m_uploads[code]);
    return code;
}

// A route has at most one fault, so a new one replaces the old one together with its remaining
// counts.
void UploadService::SetFault(RouteId route, const Fault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults[static_cast<int>(route)] = fault;
}

void UploadService::ClearFault(RouteId route)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.erase(static_cast<int>(route));
}

void UploadService::ClearFaults()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_faults.clear();
}

int UploadService::Requests(RouteId route) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests[static_cast<int>(route)];
}

// The service itself keeps the counts of requests in flight and answered, so these calls do not
// take m_mutex. Requests, in contrast, reads the counter that IntakeFor raises.
int UploadService::InFlight(RouteId route) const { return m_service.InFlight(Method(route), Path(route)); }

int UploadService::Answered(RouteId route) const { return m_service.Answered(Method(route), Path(route)); }

bool UploadService::WaitForInFlight(RouteId route, int count, std::chrono::milliseconds limit) const
{
    return m_service.WaitForInFlight(Method(route), Path(route), count, limit);
}

// Woken by IntakeFor, which counts a request before Handle runs. A true result therefore says that
// the requests have arrived, not that they have been handled or answered. The result is false if
// the limit passes first.
bool UploadService::WaitForRequests(RouteId route, int count, std::chrono::milliseconds limit) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_requests[static_cast<int>(route)] >= count; });
}

// Counts the data bytes of every chunk that parsed as multipart with the right parts, including
// those refused afterwards, so a test can see how much a client sent again.
long long UploadService::ChunkDataBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chunkBytes;
}

std::vector<std::chrono::steady_clock::time_point> UploadService::RequestTimes(RouteId route) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_times[static_cast<int>(route)];
}

// Hands out a copy, so the caller can read it without the lock while the upload goes on.
bool UploadService::FindUpload(const std::string& pickCode, Upload& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_uploads.find(pickCode);
    if (it == m_uploads.end()) return false;
    out = it->second->info;
    return true;
}

// In the order the uploads were made. Cancelled and complete uploads stay in the list, as their
// records are kept.
std::vector<UploadService::Upload> UploadService::Uploads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Upload> out;
    for (const auto& code : m_uploadOrder) out.push_back(m_uploads.at(code)->info);
    return out;
}

std::vector<UploadService::DiskFile> UploadService::Files() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_files;
}

size_t UploadService::FileCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_files.size();
}

// Two files may have the same folder and name, since nothing replaces an earlier one; the one
// added first is returned.
bool UploadService::FindFile(const std::string& folderId, const std::string& name, DiskFile& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& f : m_files) {
        if (f.folderId == folderId && f.name == name) {
            out = f;
            return true;
        }
    }
    return false;
}

std::vector<UploadService::Folder> UploadService::Folders() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_folders;
}

// Filled only with Store::Memory. The text is empty for other stores, for an unknown pick code and
// after a cancel.
std::string UploadService::Bytes(const std::string& pickCode) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_uploads.find(pickCode);
    return it == m_uploads.end() ? std::string() : it->second->bytes;
}

std::string UploadService::LastProblem() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastProblem;
}

std::vector<std::string> UploadService::Problems() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_problems;
}

long long UploadService::ProblemCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_problemCount;
}

// ---------------------------------------------------------------- faults

namespace {

// These two kinds act while the body is still coming in and are taken by IntakeFor; the other
// kinds are taken by Handle.
bool IsIntakeFault(UploadService::Fault::Kind kind)
{
    return kind == UploadService::Fault::Kind::CloseMidBody || kind == UploadService::Fault::Kind::StallIntake;
}

}  // namespace

// Decides whether this request gets the route's fault; the caller holds m_mutex. `after` lets that
// many requests pass first, and `times` is the number to hit, where 0 means until cleared. With
// after = 2 and times = 1, the third request is hit and the fault is then erased.
bool UploadService::TakeFault(RouteId route, bool intake, Fault& out)
{
    auto it = m_faults.find(static_cast<int>(route));
    if (it == m_faults.end() || it->second.kind == Fault::Kind::None) return false;
    // Both IntakeFor and Handle ask for each request. Without this test a request would count down
    // `after` twice, and a fault could be used up in the phase that cannot carry it out.
    if (IsIntakeFault(it->second.kind) != intake) return false;
    if (it->second.after > 0) {
        --it->second.after;
        return false;
    }
    out = it->second;
    if (it->second.times > 0 && --it->second.times == 0) m_faults.erase(it);
    return true;
}

// Runs on the request's head. Counting here rather than in Handle means that a request whose body
// is cut off or stalled by a fault is counted as well.
Intake UploadService::IntakeFor(RouteId route, const RecordedRequest&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_requests[static_cast<int>(route)];
    // A service that records nothing runs for hours: counts only.
    if (m_service.GetRecording() != LoopbackService::Recording::Nothing)
        m_times[static_cast<int>(route)].push_back(std::chrono::steady_clock::now());
    m_changed.notify_all();
    Intake intake;
    Fault fault;
    if (TakeFault(route, true, fault)) {
        if (fault.kind == Fault::Kind::CloseMidBody) intake.closeAfterBodyBytes = fault.bodyBytes;
        if (fault.kind == Fault::Kind::StallIntake) intake.stall = true;
    }
    return intake;
}

// Picks the reply for a request that arrived whole. The lock is held only while the fault is
// chosen, because the handlers and SaveState take m_mutex themselves and it is not recursive.
ScriptedReply UploadService::Handle(RouteId route, const RecordedRequest& request)
{
    Fault fault;
    bool faulted;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The stall test runs first, so a chunk stalled here does not use up a scripted fault. The
        // callback is called with m_mutex held and must not call methods of this object that lock
        // it.
        if (route == RouteId::Chunk && m_chunkStall) {
            const std::string code = Value(RecordedRequest::ParsePairs(request.query), "pickcode");
            // After a dispatch answered without a pick code the client has none to send, so an
            // empty code stands for the upload remembered in m_blankPickCode.
            auto it = m_uploads.find(code.empty() ? m_blankPickCode : code);
            if (it != m_uploads.end() && m_chunkStall(it->second->info)) return ScriptedReply::Stall();
        }
        faulted = TakeFault(route, false, fault);
    }
    // Runs the real handler. WithoutPickCode, Rewind and Creep change what a handler does and are
    // passed into it; they reach this through the default case below.
    auto normal = [&]() {
        ScriptedReply reply;
        switch (route) {
        case RouteId::Check:
            reply = Check(request);
            break;
        case RouteId::Chunk:
            reply = Chunk(request, faulted ? fault.kind : Fault::Kind::None);
            break;
        default:
            reply = Dispatch(route, request, faulted && fault.kind == Fault::Kind::WithoutPickCode);
            break;
        }
        // Saved before the reply is returned, so what a client has been told is already in the
        // state file. A check changes no upload and needs no save.
        if (route != RouteId::Check) SaveState();
        return reply;
    };
    if (!faulted) return normal();
    switch (fault.kind) {
    // This fault and StatusCode skip the handler, so the upload stays where it was. Here the HTTP
    // status itself reports the error; StatusCode puts it only in the JSON body.
    case Fault::Kind::HttpStatus: {
        Json::Value body;
        body["statuscode"] = fault.httpStatus;
        body["statusmsg"] = "server error";
        ScriptedReply reply = ScriptedReply::Status(fault.httpStatus, "Internal Server Error", Json(body));
        reply.closeAfter = true;
        return reply;
    }
    case Fault::Kind::StatusCode: {
        Json::Value body;
        body["statuscode"] = fault.statusCode;
        body["statusmsg"] = fault.statusMessage;
        return JsonReply(body);
    }
    case Fault::Kind::CloseBeforeReply:
        // With applyFirst the request takes effect and only its answer is lost. The client then
        // has to find out through a check or a resume that its chunk or dispatch went through.
        if (fault.applyFirst) normal();
        return ScriptedReply::CloseWithoutReply();
    case Fault::Kind::Stall:
        if (fault.applyFirst) normal();
        return ScriptedReply::Stall();
    case Fault::Kind::Drip: {
        ScriptedReply reply = normal();
        reply.oneBytePieces = true;
        reply.dripMs = fault.delayMs;
        return reply;
    }
    case Fault::Kind::Delay: {
        ScriptedReply reply = normal();
        reply.delayMs = fault.delayMs;
        return reply;
    }
    case Fault::Kind::RawReply:
        return ScriptedReply::Raw(fault.raw);
    default:
        return normal();
    }
}

// Builds an error reply whose code is in the JSON body and notes the reason for the test. It
// writes m_lastProblem and the counter, so the caller has to hold m_mutex.
ScriptedReply UploadService::Refuse(int statusCode, const std::string& message, const std::string& problem)
{
    // A problem quotes what the client sent: cut, and listed only while the
    // service keeps whole requests anyway, so that refusals cost no memory
    // that grows with them.
    m_lastProblem = problem.substr(0, kMaxProblem);
    ++m_problemCount;
    if (m_service.GetRecording() == LoopbackService::Recording::Whole) m_problems.push_back(m_lastProblem);
    Json::Value body;
    body["statuscode"] = statusCode;
    body["statusmsg"] = message;
    return JsonReply(body);
}

// ---------------------------------------------------------------- dispatch

std::string UploadService::NewPickCode()
{
    // Cancelled and complete uploads stay in m_uploads, so their codes are not given out again.
    // The caller holds m_mutex.
    for (;;) {
        std::string code = RandomText(12, kPickCodeAlphabet);
        if (m_uploads.find(code) == m_uploads.end()) return code;
    }
}

// Sums finished files only, including those linked without sending bytes. Uploads still under way
// do not count until they complete.
long long UploadService::UsedBytes(const std::string& userId) const
{
    long long used = 0;
    for (const auto& f : m_files)
        if (f.userId == userId) used += f.size;
    return used;
}

// Walks the path below `target`, reusing a known folder or making a new one for each name. For
// target T and path "a/b" with new ids 5 and 6, folder 5 is "a" in T and folder 6 is "b" in 5; the
// result is 6 and parentId is 5. An empty result means a bad path.
std::string UploadService::FolderFor(const std::string& userId, const std::string& target, const std::string& path,
                                     std::string& parentId)
{
    (void)userId;
    std::string current = target;
    parentId = target;
    size_t at = 0;
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        std::string name = path.substr(at, end - at);
        // Also turns away an empty path, a leading or trailing slash and a double slash, since
        // each of them yields an empty name.
        if (name.empty() || name == "." || name == "..") return std::string();
        std::string found;
        auto known = m_folderIds.find(std::make_pair(current, name));
        if (known != m_folderIds.end()) found = known->second;
        if (found.empty()) {
            found = Utils::StringI2S(m_nextId++);
            m_folders.push_back(Folder{found, current, name});
            m_folderIds[std::make_pair(current, name)] = found;
        }
        parentId = current;
        current = found;
        at = end + 1;
    }
    return current;
}

// Turns an upload whose bytes are all here into a file. The caller holds m_mutex and calls this
// once per upload, because it ends the digest. The upload's record stays, so a later check still
// reports its full size and a later resume can see that it ended.
void UploadService::Complete(Held& held)
{
    Upload& u = held.info;
    u.complete = true;
    DiskFile file;
    file.userId = u.userId;
    file.folderId = u.folderId;
    file.name = u.fileName;
    file.fileId = u.fileId;
    file.quickId = u.quickId;
    file.pickCode = u.pickCode;
    file.size = u.size;
    file.packet = u.packet;
    file.sha1 = DigestText(held.digest);
    if (m_store == Store::Folder) {
        file.path = m_folder + "/" + u.pickCode;
        // The final name has no ".part" suffix, so a part file in the folder belongs to an upload
        // that is not complete.
        if (rename(held.path.c_str(), file.path.c_str()) != 0) {
            // An empty file never had a part file.
            FILE* f = fopen(file.path.c_str(), "wbe");
            if (f) fclose(f);
        }
    }
    m_files.push_back(file);
    // Only content whose bytes match its claimed id can be linked again.
    if (!file.sha1.empty()) {
        // Indexed by the SHA-1 of the bytes received and not by the id the client claimed.
        // DigestText writes uppercase hex, so a file id in lowercase does not count as equal on
        // the next line.
        m_contentByFileId[file.sha1] = file.sha1;
        if (file.sha1 == u.fileId && !u.quickId.empty()) m_fileIdByQuickId[u.quickId] = u.fileId;
    }
    m_changed.notify_all();
}

// ---------------------------------------------------------------- kept state

namespace {

// One field of a state line: bytes other than letters, digits and ._- as %XX.
std::string StateField(const std::string& text)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '.' || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out.empty() ? "%" : out;  // a lone % is the empty text
}

// Reverses StateField. A percent sign without two hex digits after it is kept as it stands instead
// of being an error.
std::string StateText(const std::string& field)
{
    if (field == "%") return std::string();
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '%' && i + 2 < field.size() && Utils::HexDigitValue(field[i + 1]) >= 0 &&
            Utils::HexDigitValue(field[i + 2]) >= 0) {
            out += static_cast<char>(Utils::HexDigitValue(field[i + 1]) * 16 + Utils::HexDigitValue(field[i + 2]));
            i += 2;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Splits at each single space and then decodes, so an encoded space stays inside its field. Even
// an empty line gives one field, which is why a caller may read the first without a test.
std::vector<std::string> StateFields(const std::string& line)
{
    std::vector<std::string> fields;
    size_t at = 0;
    while (at <= line.size()) {
        size_t end = line.find(' ', at);
        if (end == std::string::npos) end = line.size();
        fields.push_back(StateText(line.substr(at, end - at)));
        at = end + 1;
    }
    return fields;
}

// Gives -1 for text that is no number. Sizes are never negative, so the reader can drop such a
// record with a test for values below 0.
long long StateNumber(const std::string& text)
{
    long long value = 0;
    return ParseDecimal(text, value) ? value : -1;
}

// Version 2 appends records: a later "upload" record of a pick code
// replaces the earlier one. Version 1 files (written whole) read the same.
const char* const kStateName = "kiv-loopback-uploads";
const char* const kStateVersion = "2";

// Whole lines of `fields`, encoded, appended to `text`.
void StateLine(std::string& text, std::initializer_list<std::string> fields)
{
    bool first = true;
    for (const std::string& field : fields) {
        if (!first) text += ' ';
        text += StateField(field);
        first = false;
    }
    text += '\n';
}

std::string Flag(bool on) { return on ? "1" : "0"; }

// The 15 fields are read back by position in SetStateFile, so their order and number have to
// change in both places together.
void UploadLine(std::string& text, const UploadService::Upload& u)
{
    StateLine(text, {"upload", u.pickCode, u.userId, u.fileId, u.quickId, u.fileName, u.folderId,
                     Utils::StringI2S(u.size), Utils::StringI2S(u.held), u.uploadKey, u.uploadTime, Flag(u.packet),
                     Flag(u.complete), Flag(u.cancelled), Utils::StringI2S(u.chunks)});
}

// The 12 fields are read back by position in SetStateFile. The file's path is not written but
// rebuilt from the folder and the pick code; the closing "-" is not read.
void FileLine(std::string& text, const UploadService::DiskFile& f)
{
    StateLine(text, {"file", f.userId, f.folderId, f.name, f.fileId, f.quickId, f.pickCode, Utils::StringI2S(f.size),
                     Flag(f.flash), Flag(f.packet), f.sha1, "-"});
}

// Text for a message: at most 80 bytes, those that are not printable as \xNN.
std::string Printable(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size() && i < 80; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

// A write may take only part of the text or be interrupted by a signal, so it goes on from where
// the last one stopped. On false some of the text may already be in the file.
bool WriteAll(int fd, const std::string& text)
{
    size_t at = 0;
    while (at < text.size()) {
        ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// Loads the state from `path`, if there is one, and keeps it up to date from then on. Loaded files
// and folders are added to those already held, so this belongs before the service takes requests.
// It returns false with the reason in `problem` if the state cannot be used.
bool UploadService::SetStateFile(const std::string& path, std::string* problem)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto refuse = [&](const std::string& why) {
        // Nothing is ever written to a state refused.
        m_stateFile.clear();
        if (problem) *problem = "the state file " + path + " " + why;
        return false;
    };
    if (m_store != Store::Folder) return refuse("needs a folder to keep files in");
    // Only a file that is not there is a state to begin anew: one that
    // cannot be read, or that is not a regular file, is never written over.
    std::string whole;
    std::string why;
    bool absent = false;
    if (!ReadOwnFile(path, whole, why, absent) && !absent) return refuse(why);
    // Reading goes through a stream over the text in memory, so the file on disk is already closed
    // when it is replaced at the end.
    FILE* in = absent ? nullptr : fmemopen(&whole[0], whole.size(), "r");
    if (!absent && !in && !whole.empty()) return refuse(std::string("cannot be read: ") + strerror(errno));
    // Records dropped as they are read, said on stderr once each.
    const auto drop = [&](size_t lineNumber, const char* why, const std::string& code) {
        fprintf(stderr, "%s:%zu: a record is dropped: %s (\"%s\")\n", path.c_str(), lineNumber, why,
                Printable(code).c_str());
    };
    m_stateFile = path;
    if (in) {
        std::vector<Upload> uploads;               // in the order they first came
        std::map<std::string, size_t> uploadIndex;  // pick code -> its place in `uploads`
        std::string line;
        bool headSeen = false;
        size_t lineNumber = 0;
        // The second condition handles a last line without a line end: at the end of input the
        // pending text is processed as a record, and the next turn finds it empty and stops.
        for (int c; (c = fgetc(in)) != EOF || !line.empty();) {
            if (c != '\n' && c != EOF) {
                line += static_cast<char>(c);
                continue;
            }
            ++lineNumber;
            const std::string record = line;
            line.clear();
            const std::vector<std::string> f = StateFields(record);
            if (!headSeen) {
                headSeen = true;
                // A state of another version, or a damaged one, stays as it
                // is for its owner to look at: written over, every upload
                // and file it knows would be lost.
                if (f.size() != 2 || f[0] != kStateName || (f[1] != "1" && f[1] != kStateVersion)) {
                    fclose(in);
                    return refuse("does not begin with \"" + std::string(kStateName) + " " + kStateVersion +
                                  "\" (its first line: \"" + Printable(record) +
                                  "\"); it is left as it is: move it away to start with an empty state");
                }
                continue;
            }
            if (f[0] == "upload" && f.size() == 15) {
                // Its part file is named by it.
                if (!IsPickCode(f[1])) {
                    drop(lineNumber, "its pick code is none of this service's", f[1]);
                    continue;
                }
                Upload u;
                u.pickCode = f[1];
                u.userId = f[2];
                u.fileId = f[3];
                u.quickId = f[4];
                u.fileName = f[5];
                u.folderId = f[6];
                u.size = StateNumber(f[7]);
                u.held = StateNumber(f[8]);
                u.uploadKey = f[9];
                u.uploadTime = f[10];
                u.packet = f[11] == "1";
                u.complete = f[12] == "1";
                u.cancelled = f[13] == "1";
                u.chunks = static_cast<int>(StateNumber(f[14]));
                // Damaged numbers arrive as -1. Such a record is skipped, and an earlier one of
                // the same pick code stays in force.
                if (u.pickCode.empty() || u.size < 0 || u.held < 0 || u.held > u.size) continue;
                auto known = uploadIndex.find(u.pickCode);
                // A later record replaces the earlier one in its old place, so the order of first
                // appearance, which Uploads reports, survives a restart.
                if (known != uploadIndex.end()) {
                    uploads[known->second] = u;
                } else {
                    uploadIndex[u.pickCode] = uploads.size();
                    uploads.push_back(u);
                }
            } else if (f[0] == "file" && f.size() == 12) {
                // A file's bytes are named by the pick code that brought
                // them; a flash link has none.
                const bool flash = f[8] == "1";
                // An empty pick code is accepted only for a flash link; any other code has to be
                // valid, since line by line it would name a file in the folder.
                if (!(flash && f[6].empty()) && !IsPickCode(f[6])) {
                    drop(lineNumber, "its pick code is none of this service's", f[6]);
                    continue;
                }
                DiskFile file;
                file.userId = f[1];
                file.folderId = f[2];
                file.name = f[3];
                file.fileId = f[4];
                file.quickId = f[5];
                file.pickCode = f[6];
                file.size = StateNumber(f[7]);
                file.flash = flash;
                file.packet = f[9] == "1";
                file.sha1 = f[10];
                file.path = file.flash ? std::string() : m_folder + "/" + file.pickCode;
                if (file.size < 0) continue;
                m_files.push_back(file);
                // Only files that brought bytes of their own make content linkable again, by the
                // same rule as in Complete.
                if (!file.flash && !file.sha1.empty()) {
                    m_contentByFileId[file.sha1] = file.sha1;
                    if (file.sha1 == file.fileId && !file.quickId.empty())
                        m_fileIdByQuickId[file.quickId] = file.fileId;
                }
            } else if (f[0] == "folder" && f.size() == 4) {
                m_folders.push_back(Folder{f[1], f[2], f[3]});
                m_folderIds[std::make_pair(f[2], f[3])] = f[1];
            } else if (f[0] == "next" && f.size() == 2) {
                // The counter only moves up, whichever "next" records the file holds, so a new
                // folder cannot get an id already given out. An unreadable number arrives as -1
                // and changes nothing.
                m_nextId = std::max(m_nextId, StateNumber(f[1]));
            }
        }
        fclose(in);
        for (const Upload& u : uploads) {
            std::unique_ptr<Held> held(new Held);
            SHA1Reset(&held->digest);
            held->info = u;
            // A complete or cancelled upload takes no more bytes, so it needs neither a part file
            // nor a running digest; only its record is kept.
            if (!u.complete && !u.cancelled) {
                // The part file holds the bytes; what a crash left beyond
                // the recorded offset goes, and the digest is taken again.
                held->path = m_folder + "/" + u.pickCode + ".part";
                long long onDisk = 0;
                // Fewer bytes than recorded cannot be continued, so the upload starts again from
                // 0, and the client learns this from its next check. With 3000 bytes recorded, a
                // part file of 2000 leads to 0, while one of 4096 is cut back to 3000 below.
                if (!Utils::GetFileSize(held->path, onDisk) || onDisk < u.held) {
                    held->info.held = 0;
                    onDisk = 0;
                    FILE* empty = fopen(held->path.c_str(), "wbe");
                    if (empty) fclose(empty);
                }
                // If the file cannot be cut or read, the upload is left out altogether, because
                // its bytes and its offset would not agree.
                if (onDisk > held->info.held && truncate(held->path.c_str(), held->info.held) != 0) continue;
                FILE* part = fopen(held->path.c_str(), "rbe");
                if (!part) continue;
                // The state file does not hold the digest's inner state, so it is rebuilt from the
                // part file. Without this, Complete would give a SHA-1 of only the later chunks.
                std::vector<unsigned char> buffer(1 << 16);
                size_t n;
                while ((n = fread(buffer.data(), 1, buffer.size(), part)) > 0)
                    SHA1Input(&held->digest, buffer.data(), static_cast<unsigned int>(n));
                fclose(part);
            }
            m_uploadOrder.push_back(u.pickCode);
            m_uploads[u.pickCode] = std::move(held);
        }
    }
    // Written whole once at start: what was replaced goes, and appends
    // start from a file that holds exactly the state.
    m_changedUploads.clear();
    if (WriteWholeState(&why)) return true;
    return refuse("cannot be written: " + why);
}

// Reads a regular file of at most 64 MiB into `text`. `absent` is true only if nothing is there at
// all, which lets the caller tell a fresh start from a state it must not touch.
bool UploadService::ReadOwnFile(const std::string& path, std::string& text, std::string& why, bool& absent)
{
    text.clear();
    absent = false;
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOFOLLOW makes it
    // fail with ELOOP if the last part of the path is a link.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        absent = error == ENOENT;
        why = error == ELOOP ? "is a link, not a regular file" : std::string("cannot be opened: ") + strerror(error);
        return false;
    }
    struct stat info;
    // The test is made on the open descriptor and not on the path, so it concerns the very file
    // that is read below.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = S_ISDIR(info.st_mode)    ? "is a folder, not a regular file"
              : S_ISFIFO(info.st_mode) ? "is a FIFO, not a regular file"
                                       : "is not a regular file";
        close(fd);
        return false;
    }
    const long long kMaxBytes = 64LL << 20;
    if (info.st_size > kMaxBytes) {
        why = "is larger than 64 MiB";
        close(fd);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::string("cannot be read: ") + strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // Tested again while reading, because the file may have grown since its size was taken.
        if (static_cast<long long>(text.size()) > kMaxBytes) {
            why = "is larger than 64 MiB";
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}

// Replaces `path` in one step: the text goes to a temporary file beside it, is flushed to disk and
// is then renamed over the old file. On failure the temporary file is removed and `path` keeps its
// old content.
bool UploadService::WriteOwnFile(const std::string& path, const std::string& text, std::string& why)
{
    const std::string temporary = path + ".tmp";
    // Whatever stands at the temporary name (a FIFO would hold the open)
    // goes; the file is made anew, never opened through a link.
    unlink(temporary.c_str());
    // O_EXCL makes the open fail if something has appeared at the name since the unlink. Mode 0600
    // lets only the owner read the file, which holds the upload keys.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = temporary + ": " + strerror(errno);
        return false;
    }
    bool ok = WriteAll(fd, text);
    int error = ok ? 0 : errno;
    // Flushed before the rename, so that the new name does not come to stand for a file whose data
    // never reached the disk. In each of these steps the first error is the one kept for the
    // message.
    if (fsync(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (ok) return true;
    unlink(temporary.c_str());
    why = strerror(error != 0 ? error : EIO);
    return false;
}

// Writes the header, the folder counter and one current record for each folder, upload and file.
// The caller holds m_mutex. Inside member functions the name StateText means this method; the
// decoder of the same name is reached through StateFields.
std::string UploadService::StateText() const
{
    std::string text = std::string(kStateName) + " " + kStateVersion + "\n";
    StateLine(text, {"next", Utils::StringI2S(m_nextId)});
    for (const Folder& folder : m_folders) StateLine(text, {"folder", folder.id, folder.parentId, folder.name});
    for (const std::string& code : m_uploadOrder) UploadLine(text, m_uploads.at(code)->info);
    for (const DiskFile& f : m_files) FileLine(text, f);
    return text;
}

bool UploadService::WriteWholeState(std::string* why)
{
    // The old descriptor has to go: after the rename it would still point at the replaced file,
    // and appends through it would be lost.
    if (m_stateFd >= 0) close(m_stateFd);
    m_stateFd = -1;
    // Beside the old state and renamed over it: a crash leaves one whole.
    std::string failure;
    if (!WriteOwnFile(m_stateFile, StateText(), failure)) {
        if (why) *why = failure;
        return false;
    }
    // From here on appends start after these counts. They are set only once the file is in place,
    // so a failed write leaves them as they were, and the closed descriptor makes the next save
    // write everything again.
    m_savedFolders = m_folders.size();
    m_savedFiles = m_files.size();
    m_savedNextId = m_nextId;
    // The 1 stands for the "next" record; the header line is not counted. SaveStateLocked compares
    // this number with the count of live records.
    m_stateRecords = 1 + m_folders.size() + m_uploadOrder.size() + m_files.size();
    // The file just put in place; never a link or a FIFO put there since.
    m_stateFd = open(m_stateFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (m_stateFd < 0 && why) *why = strerror(errno);
    return m_stateFd >= 0;
}

void UploadService::SaveState()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SaveStateLocked();
}

void UploadService::SaveStateLocked()
{
    if (m_stateFile.empty()) {
        m_changedUploads.clear();
        return;
    }
    // Only what this request changed: the cost of a save does not grow with
    // what the service holds. A write is in the file once it returns, so a
    // kill of the service loses nothing it answered.
    std::string text;
    size_t records = 0;
    if (m_nextId != m_savedNextId) {
        StateLine(text, {"next", Utils::StringI2S(m_nextId)});
        ++records;
    }
    // Folders and files are only ever added at the end, so the entries from the saved count onward
    // are exactly the new ones. A change to an older entry would not be noticed here.
    for (size_t i = m_savedFolders; i < m_folders.size(); ++i, ++records)
        StateLine(text, {"folder", m_folders[i].id, m_folders[i].parentId, m_folders[i].name});
    for (size_t i = 0; i < m_changedUploads.size(); ++i) {
        const std::string& code = m_changedUploads[i];
        // A pick code may be listed more than once between two saves. It is written at its first
        // place only, as the record already shows the upload's latest values.
        if (std::find(m_changedUploads.begin(), m_changedUploads.begin() + static_cast<long>(i), code) !=
            m_changedUploads.begin() + static_cast<long>(i))
            continue;
        auto it = m_uploads.find(code);
        if (it == m_uploads.end()) continue;
        UploadLine(text, it->second->info);
        ++records;
    }
    for (size_t i = m_savedFiles; i < m_files.size(); ++i, ++records) FileLine(text, m_files[i]);
    m_changedUploads.clear();
    if (text.empty()) return;
    const size_t live = 1 + m_folders.size() + m_uploadOrder.size() + m_files.size();
    // Replaced records are dropped once they outnumber the live ones, so
    // the file stays within a few times the state and the rewrite's cost
    // spreads over as many appends as it holds records.
    if (m_stateFd < 0 || m_stateRecords + records > 2 * live + 1024) {
        WriteWholeState();
        return;
    }
    if (!WriteAll(m_stateFd, text)) {
        // A record cut short must not run into the next one.
        WriteWholeState();
        return;
    }
    m_stateRecords += records;
    m_savedFolders = m_folders.size();
    m_savedFiles = m_files.size();
    m_savedNextId = m_nextId;
}

// Handles the upload, resume and cancel routes, which share one signed request form. It checks the
// form first, then the user and signature, and only then acts. The lock is held throughout, so
// finding an upload and changing it are one step for other requests.
ScriptedReply UploadService::Dispatch(RouteId route, const RecordedRequest& request, bool withoutPickCode)
{
    const Pairs query = RecordedRequest::ParsePairs(request.query);
    const Pairs body = RecordedRequest::ParsePairs(request.body);
    std::lock_guard<std::mutex> lock(m_mutex);

    const bool packet = Has(query, "packet");
    std::vector<std::string> expectedQuery = {"appid", "appversion", "format", "isp", "sig"};
    if (packet) expectedQuery.push_back("packet");
    // The lists are compared whole, so a missing, extra, repeated or reordered key is refused.
    if (Keys(query) != expectedQuery) return Refuse(400, "参数错误", "dispatch query keys: " + Join(Keys(query)));
    if (Value(query, "appid") != m_applicationId || Value(query, "appversion") != kClientVersion ||
        Value(query, "format") != "json" || (packet && Value(query, "packet") != "1"))
        return Refuse(400, "参数错误", "dispatch query values: " + request.query);

    std::vector<std::string> keys = Keys(body);
    for (size_t i = 1; i < keys.size(); ++i)
        if (!(keys[i - 1] < keys[i])) return Refuse(400, "参数错误", "dispatch body keys out of order: " + Join(keys));
    // These keys have to be present but may have empty values; a first upload, for instance, sends
    // an empty pickcode.
    for (const char* key : {"api_version", "fileid", "filename", "filesize", "pickcode", "quickid", "target", "userid"})
        if (!Has(body, key)) return Refuse(400, "参数错误", std::string("dispatch body without ") + key);
    for (const auto& key : keys) {
        static const char* const known[] = {"api_version", "fileid", "filename", "filesize", "packet", "path",
                                            "pickcode", "quickid", "source", "target", "user_id", "userid"};
        bool ok = false;
        for (const char* k : known) ok = ok || key == k;
        if (!ok) return Refuse(400, "参数错误", "dispatch body key " + key);
    }
    if (Value(body, "api_version") != "2.0") return Refuse(400, "参数错误", "api_version");
    if (packet != Has(body, "packet") || (packet && Value(body, "packet") != "1"))
        return Refuse(400, "参数错误", "packet in query and body differ");

    const std::string userId = Value(body, "userid");
    if (Has(body, "user_id") && Value(body, "user_id") != userId) return Refuse(400, "参数错误", "user_id differs");
    auto user = m_userKeys.find(userId);
    if (user == m_userKeys.end()) return Refuse(401, "用户不存在", "unknown user " + userId);

    const std::string fileId = Value(body, "fileid");
    const std::string quickId = Value(body, "quickid");
    const std::string pickCode = Value(body, "pickcode");
    const std::string target = Value(body, "target");
    // The signature is a hash in a hash: first over the request's ids and the application id, then
    // over the user's key, that first digest in lowercase and the filler. The order and the
    // lowercase step have to match the client's exactly.
    std::string inner = Sha1(userId + fileId + quickId + pickCode + target + m_applicationId);
    std::string expected = Sha1(user->second + Utils::StringToLowerCase(inner) + m_filler);
    if (Value(query, "sig") != expected) return Refuse(403, "签名错误", "dispatch signature");

    long long size = 0;
    if (!ParseDecimal(Value(body, "filesize"), size)) return Refuse(400, "参数错误", "filesize");
    const std::string fileName = Value(body, "filename");
    if (fileName.empty()) return Refuse(400, "参数错误", "empty filename");

    // Comes before the target and quota checks, which matter only to an upload that goes on. An
    // unknown code, another user's upload or a complete one is left alone and gets the same
    // success reply, so a cancel can be repeated.
    if (route == RouteId::Cancel) {
        auto it = m_uploads.find(pickCode);
        if (it != m_uploads.end() && it->second->info.userId == userId && !it->second->info.complete) {
            // The record stays with this mark instead of being erased, so CheckUploadQuery refuses
            // late chunks and the code is not used again.
            it->second->info.cancelled = true;
            MarkChanged(pickCode);
            it->second->bytes.clear();
            if (!it->second->path.empty()) unlink(it->second->path.c_str());
        }
        Json::Value reply;
        reply["statuscode"] = 0;
        return JsonReply(reply);
    }
    if (route == RouteId::Dispatch && !pickCode.empty())
        return Refuse(400, "参数错误", "pick code sent to the upload route");
    if (route == RouteId::Resume && pickCode.empty()) return Refuse(400, "参数错误", "resume without a pick code");

    // The folder the file goes into: the target, or a folder made for the
    // path below it.
    std::string folderId = target;
    std::string parentId = target;
    if (target.empty()) return Refuse(400, "参数错误", "empty target");
    if (Has(body, "path")) {
        folderId = FolderFor(userId, target, Value(body, "path"), parentId);
        if (folderId.empty()) return Refuse(400, "参数错误", "bad path " + Value(body, "path"));
    }
    // With a path the reply names both the last folder and its parent, such as "5/6"; without one
    // it is the target alone.
    const std::string replyTarget = Has(body, "path") ? parentId + "/" + folderId : folderId;

    auto quota = m_quota.find(userId);
    // A file that fills the quota exactly is accepted: with 60 of 100 bytes used, a size of 40
    // passes and 41 is refused.
    if (quota != m_quota.end() && UsedBytes(userId) + size > quota->second) return Refuse(410, "空间不足", "quota");

    // The file is there: no bytes to send.
    auto whole = [&] {
        Json::Value reply;
        reply["statuscode"] = 0;
        // Status 2 tells the client that the file is complete; status 1, at the end of this
        // method, tells it to send chunks.
        reply["status"] = 2;
        reply["pickcode"] = pickCode;
        reply["target"] = replyTarget;
        return JsonReply(reply);
    };
    if (route == RouteId::Resume) {
        // The upload of this pick code ended whole already (its last reply
        // may not have reached the client): it is that file, not a new one.
        auto it = m_uploads.find(pickCode);
        if (it != m_uploads.end()) {
            const Upload& u = it->second->info;
            if (u.userId == userId && u.complete && !u.cancelled && u.fileId == fileId && u.quickId == quickId &&
                u.size == size)
                return whole();
        }
    }
    // Known content becomes a file of this user without an upload. The new entry has no pick code
    // and no path, as it has no bytes of its own in the store.
    if (!fileId.empty() && m_contentByFileId.count(fileId)) {
        DiskFile file;
        file.userId = userId;
        file.folderId = folderId;
        file.name = fileName;
        file.fileId = fileId;
        file.quickId = quickId;
        file.size = size;
        file.flash = true;
        file.packet = packet;
        file.sha1 = fileId;
        m_files.push_back(file);
        m_changed.notify_all();
        return whole();
    }
    // A quick id alone is not taken as proof of the same content. The client has to come back with
    // the file id, which the lookup above can then answer.
    if (fileId.empty() && !quickId.empty() && m_fileIdByQuickId.count(quickId))
        return Refuse(300, "mdkiv碰撞", "quick id known: the file id is needed");

    Held* held = nullptr;
    // An upload is continued only if the user, both ids and the size agree with its record.
    // Otherwise `held` stays null and the resume goes on as a new upload, whose new pick code the
    // client finds in the reply.
    if (route == RouteId::Resume) {
        auto it = m_uploads.find(pickCode);
        if (it != m_uploads.end()) {
            Upload& u = it->second->info;
            if (u.userId == userId && !u.cancelled && !u.complete && u.fileId == fileId && u.quickId == quickId &&
                u.size == size)
                held = it->second.get();
        }
    }
    if (held == nullptr) {
        std::unique_ptr<Held> fresh(new Held);
        SHA1Reset(&fresh->digest);
        Upload& u = fresh->info;
        u.pickCode = NewPickCode();
        u.userId = userId;
        u.fileId = fileId;
        u.quickId = quickId;
        u.fileName = fileName;
        u.folderId = folderId;
        u.size = size;
        u.packet = packet;
        u.uploadKey = RandomText(32, "0123456789abcdef");
        u.uploadTime = Utils::StringI2S(static_cast<long long>(time(nullptr)));
        if (m_store == Store::Folder) {
            fresh->path = m_folder + "/" + u.pickCode + ".part";
            FILE* f = fopen(fresh->path.c_str(), "wbe");
            if (f) fclose(f);
        }
        // The raw pointer is taken before the map gets ownership; it stays good because the record
        // itself does not move.
        held = fresh.get();
        m_uploadOrder.push_back(u.pickCode);
        MarkChanged(u.pickCode);
        m_uploads[u.pickCode] = std::move(fresh);
        // An empty file is completed at once, since Chunk refuses an empty range and no chunk
        // could ever finish it.
        if (size == 0) Complete(*held);
    }
    Json::Value reply;
    reply["statuscode"] = 0;
    reply["status"] = 1;
    reply["uploadurl"] = ServerUrl();
    reply["uploadkey"] = held->info.uploadKey;
    reply["uploadtime"] = held->info.uploadTime;
    // Remembered so that later checks and chunks with an empty pick code still find the upload.
    // Only the latest such upload is kept.
    if (withoutPickCode)
        m_blankPickCode = held->info.pickCode;
    else
        reply["pickcode"] = held->info.pickCode;
    reply["target"] = replyTarget;
    return JsonReply(reply);
}

// ---------------------------------------------------------------- check and chunk

bool UploadService::CheckUploadQuery(const std::string& query, bool chunk, Held*& upload, std::string& problem)
{
    const Pairs pairs = RecordedRequest::ParsePairs(query);
    std::vector<std::string> expected = {"appid",  "appversion", "format", "ets",     "filesize",
                                         "userid", "pickcode",   "sig",    "multiple"};
    // Only a chunk may carry the packet key; in a check it counts as an unexpected key.
    const bool packet = chunk && Has(pairs, "packet");
    if (packet) expected.push_back("packet");
    if (Keys(pairs) != expected) {
        problem = "upload query keys: " + Join(Keys(pairs));
        return false;
    }
    if (Value(pairs, "appid") != m_applicationId || Value(pairs, "appversion") != kClientVersion ||
        Value(pairs, "format") != "json" || Value(pairs, "multiple") != "0" || (packet && Value(pairs, "packet") != "1")) {
        problem = "upload query values: " + query;
        return false;
    }
    const std::string code = Value(pairs, "pickcode").empty() ? m_blankPickCode : Value(pairs, "pickcode");
    auto it = m_uploads.find(code);
    if (it == m_uploads.end() || it->second->info.cancelled) {
        problem = "unknown pick code " + Value(pairs, "pickcode");
        return false;
    }
    const Upload& u = it->second->info;
    if (Value(pairs, "ets") != u.uploadTime || Value(pairs, "filesize") != Utils::StringI2S(u.size) ||
        Value(pairs, "userid") != u.userId || (chunk && packet != u.packet)) {
        problem = "upload query does not match the upload: " + query;
        return false;
    }
    // The upload key went to the client in the dispatch reply, so a right signature shows that the
    // sender has seen that reply.
    if (Value(pairs, "sig") != Sha1(m_filler + u.uploadKey + m_applicationId)) {
        problem = "upload signature";
        return false;
    }
    upload = it->second.get();
    return true;
}

ScriptedReply UploadService::Check(const RecordedRequest& request)
{
    // The common parameters come after a second "?".
    std::string query = request.query;
    std::string common;
    // For "appid=1&sig=x?api_version=2.0" the part before the mark goes to CheckUploadQuery and
    // the rest is tested here. Left together, the rest would become part of the value of sig.
    size_t second = query.find('?');
    if (second != std::string::npos) {
        common = query.substr(second + 1);
        query.erase(second);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    const Pairs commonPairs = RecordedRequest::ParsePairs(common);
    if (Value(commonPairs, "api_version") != "2.0") return Refuse(400, "参数错误", "check without api_version");
    Held* upload = nullptr;
    std::string problem;
    if (!CheckUploadQuery(query, false, upload, problem)) return Refuse(400, "参数错误", problem);
    if (Has(commonPairs, "user_id") && Value(commonPairs, "user_id") != upload->info.userId)
        return Refuse(400, "参数错误", "check user_id differs");
    Json::Value reply;
    reply["statuscode"] = 0;
    // This is the offset at which the next chunk has to begin. A complete upload reports its full
    // size.
    reply["offset"] = static_cast<Json::Int64>(upload->info.held);
    return JsonReply(reply);
}

// The hook runs in Chunk with m_mutex held, after the bytes are stored and before the reply. It
// must not call methods of this object that lock.
void UploadService::SetChunkHook(std::function<void(const Upload& upload)> hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chunkHook = std::move(hook);
}

void UploadService::SetChunkStall(std::function<bool(const Upload& upload)> stall)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chunkStall = std::move(stall);
}

// Takes the next piece of an upload: splits the multipart body, checks it against the upload's
// record, stores the bytes and replies with the new offset. Rewind and Creep alter what is kept;
// other fault kinds change nothing here.
ScriptedReply UploadService::Chunk(const RecordedRequest& request, Fault::Kind kind)
{
    if (request.query.find('?') != std::string::npos) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return Refuse(400, "参数错误", "chunk query with common parameters");
    }
    // Parsing and hashing run outside the lock; the offset test and the
    // append under it.
    std::string problem;
    std::vector<Part> parts;
    const std::string boundary = BoundaryOf(request.Header("Content-Type"));
    bool parsed = !boundary.empty() && ParseMultipart(request.body, boundary, parts, problem);
    if (boundary.empty()) problem = "not multipart: " + request.Header("Content-Type");
    static const char* const kNames[] = {"fileid", "quickid", "ctrange", "cthash", "uploadfile"};
    // The body has to hold exactly these five parts in this order, which lets the code below
    // address them by index. Only the last, the data, has to carry a filename.
    if (parsed) {
        bool names = parts.size() == 5;
        for (size_t i = 0; names && i < 5; ++i) names = parts[i].name == kNames[i];
        if (!names || parts[4].hasFilename == false) {
            parsed = false;
            problem = "chunk parts";
        }
    }
    if (!parsed) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return Refuse(400, "参数错误", problem);
    }
    auto text = [&](int i) { return request.body.substr(parts[i].dataStart, parts[i].dataLength); };
    const Part& data = parts[4];
    std::string range = text(2);
    std::string hash;
    if (data.dataLength > 0)
        Utils::GetHash(reinterpret_cast<unsigned char*>(const_cast<char*>(request.body.data() + data.dataStart)),
                       static_cast<unsigned int>(data.dataLength), hash);

    std::lock_guard<std::mutex> lock(m_mutex);
    m_chunkBytes += static_cast<long long>(data.dataLength);
    Held* upload = nullptr;
    if (!CheckUploadQuery(request.query, true, upload, problem)) return Refuse(400, "参数错误", problem);
    Upload& u = upload->info;
    if (text(0) != u.fileId || text(1) != u.quickId) return Refuse(400, "参数错误", "chunk ids differ from the upload");
    // The range is half open, "from-to" with `to` not included. A file of 1500000 bytes can go as
    // "0-1048576" with 1048576 bytes and then "1048576-1500000" with 451424.
    size_t dash = range.find('-');
    long long from = -1;
    long long to = -1;
    if (dash == std::string::npos || !ParseDecimal(range.substr(0, dash), from) ||
        !ParseDecimal(range.substr(dash + 1), to))
        return Refuse(404, "range错误", "range text " + range);
    const long long length = static_cast<long long>(data.dataLength);
    // Chunks have to join without gap or overlap. One sent twice is refused, because `held` has
    // moved past its start; the client then asks for the offset with a check.
    if (from != u.held || to <= from || to - from != length || length > kMaxChunk || to > u.size)
        return Refuse(404, "range错误",
                      "range " + range + " held " + Utils::StringI2S(u.held) + " data " + Utils::StringI2S(length));
    if (hash.empty() || hash != text(3)) return Refuse(404, "range错误", "block hash");

    Json::Value reply;
    reply["statuscode"] = 0;
    // Acts as a server that lost the upload: this chunk is dropped, the store, digest and offset
    // go back to the start together, and the reply asks for offset 0. A first chunk is treated
    // normally, since there is nothing to go back from.
    if (kind == Fault::Kind::Rewind && from > 0) {
        upload->bytes.clear();
        if (m_store == Store::Folder) {
            FILE* f = fopen(upload->path.c_str(), "wbe");
            if (f) fclose(f);
        }
        SHA1Reset(&upload->digest);
        u.held = 0;
        MarkChanged(u.pickCode);
        reply["offset"] = static_cast<Json::Int64>(0);
        return JsonReply(reply);
    }
    long long kept = length;
    // Keeps a single byte of a valid chunk. For the range "100-200" the upload then holds 101
    // bytes and the reply's offset is 101, so the client has to go on from there and not from the
    // end of what it sent.
    if (kind == Fault::Kind::Creep) {
        kept = 1;
        to = from + 1;
    }
    const char* bytes = request.body.data() + data.dataStart;
    SHA1Input(&upload->digest, reinterpret_cast<const unsigned char*>(bytes), static_cast<unsigned int>(kept));
    if (m_store == Store::Memory) upload->bytes.append(bytes, static_cast<size_t>(kept));
    if (m_store == Store::Folder) {
        FILE* f = fopen(upload->path.c_str(), "abe");
        bool written = f != nullptr && fwrite(bytes, 1, static_cast<size_t>(kept), f) == static_cast<size_t>(kept);
        // Closing flushes the buffered bytes, so a full disk may show only here; its result counts
        // as part of the write.
        if (f) written = fclose(f) == 0 && written;
        if (!written) return Refuse(500, "写入失败", "write " + upload->path);
    }
    // Moved only after the store has taken the bytes. If the service dies in between, the part
    // file is longer than the recorded offset, and SetStateFile cuts it back.
    u.held = to;
    ++u.chunks;
    MarkChanged(u.pickCode);
    // Done before the hook, so for the last chunk the hook sees the upload marked complete and its
    // file already listed.
    if (u.held == u.size) Complete(*upload);
    if (m_chunkHook) m_chunkHook(u);
    m_changed.notify_all();
    reply["offset"] = static_cast<Json::Int64>(u.held);
    return JsonReply(reply);
}

}  // namespace kivtest
