#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackService.h"

namespace kivtest {

// The service side of uploading, on a LoopbackService: the dispatch routes
// (upload, resume, cancel), and the upload server's check and chunk routes.
// It checks what a real service checks (the keys and their order, both
// signatures, the held offset, the block hash of every chunk), keeps
// assembled files so that tests can compare bytes and digests, and has
// fault knobs per route.
class UploadService {
public:
    enum class RouteId { Dispatch, Resume, Cancel, Check, Chunk, Count };

    // Where assembled bytes go.
    enum class Store {
        Memory,      // kept in memory: Bytes() gives them back
        Folder,      // written to files in a folder (the service program)
        DigestOnly   // only sizes and SHA-1 kept (benchmarks of large files)
    };

    // What a route does instead of its normal answer, for the next `times`
    // requests of that route (-1: every request until cleared).
    struct Fault {
        enum class Kind {
            None,
            HttpStatus,       // this HTTP status (a JSON body), e.g. 500
            StatusCode,       // HTTP 200 with this "statuscode" and "statusmsg"
            CloseBeforeReply, // the request is read whole, then the connection closed
            CloseMidBody,     // closed after `bodyBytes` bytes of the body
            StallIntake,      // the body is never read
            Stall,            // the request is read whole, no reply ever
            Drip,             // the normal reply, one byte per `delayMs`
            Delay,            // the normal reply after `delayMs`
            RawReply,         // `raw` sent as the whole reply
            WithoutPickCode,  // dispatch: the reply holds no "pickcode"; the
                              // upload then answers to the empty pick code
            Rewind,           // chunk: one that does not start at 0 makes the
                              // upload drop all it held; answered with offset 0
            Creep             // chunk: only its first byte is kept and answered
        };
        Kind kind = Kind::None;
        int times = 1;
        int httpStatus = 500;
        int statusCode = 0;
        std::string statusMessage;
        long long bodyBytes = 0;
        int delayMs = 0;
        std::string raw;
        // CloseBeforeReply, Stall, Drip, Delay: handle the request (store a
        // chunk, ...) before failing to answer, as a server whose reply got
        // lost would.
        bool applyFirst = false;
        // Requests of the route answered normally before the fault starts.
        int after = 0;

        // A set-up in one line: Fault::Of(Fault::Kind::Delay).DelayMs(300).Times(-1).
        static Fault Of(Kind kind) { return Fault().With(&Fault::kind, kind); }
        Fault Times(int n) const { return With(&Fault::times, n); }
        Fault After(int n) const { return With(&Fault::after, n); }
        Fault HttpStatus(int status) const { return With(&Fault::httpStatus, status); }
        Fault StatusCode(int code, const std::string& message) const
        {
            return With(&Fault::statusCode, code).With(&Fault::statusMessage, message);
        }
        Fault BodyBytes(long long bytes) const { return With(&Fault::bodyBytes, bytes); }
        Fault DelayMs(int ms) const { return With(&Fault::delayMs, ms); }
        Fault Raw(const std::string& reply) const { return With(&Fault::raw, reply); }
        Fault ApplyFirst() const { return With(&Fault::applyFirst, true); }
        // A copy with one field changed.
        template <class Field, class Value>
        Fault With(Field Fault::*field, const Value& value) const
        {
            Fault copy = *this;
            copy.*field = value;
            return copy;
        }
    };

    // The state of one upload the service handed out, by pick code.
    struct Upload {
        std::string pickCode;
        std::string userId;
        std::string fileId;
        std::string quickId;
        std::string fileName;
        std::string folderId;  // the remote folder the file goes into
        long long size = 0;
        long long held = 0;    // contiguous bytes held from offset 0
        std::string uploadKey;
        std::string uploadTime;
        bool packet = false;
        bool complete = false;
        bool cancelled = false;
        int chunks = 0;        // chunks accepted
    };

    // A file of the net disk: uploaded or flash-linked into a folder.
    struct DiskFile {
        std::string userId;
        std::string folderId;
        std::string name;
        std::string fileId;
        std::string quickId;
        std::string pickCode;  // of the upload that brought the bytes; "" for a flash link
        long long size = 0;
        bool flash = false;
        bool packet = false;
        std::string sha1;      // of the bytes (upper-case hex)
        std::string path;      // Store::Folder: where the bytes are
    };

    struct Folder {
        std::string id;
        std::string parentId;
        std::string name;
    };

    // Registers its routes on `service` (started or not). `filler` and
    // `applicationId` are the values the client signs with.
    UploadService(LoopbackService& service, const std::string& filler, const std::string& applicationId = "0");
    ~UploadService();
    UploadService(const UploadService&) = delete;
    UploadService& operator=(const UploadService&) = delete;

    // Dispatch URLs for the session store, and the upload server that
    // dispatch answers hand out. Valid once the service has started.
    std::string UploadUrl() const;
    std::string ResumeUrl() const;
    std::string CancelUrl() const;
    std::string ServerUrl() const;
    // The address the upload server's URL names instead of the service's
    // own (a hop in front of it); empty: the service's.
    void SetServerBase(const std::string& base);
    // Route path of each route.
    static std::string Path(RouteId route);
    static std::string Method(RouteId route);

    void AddUser(const std::string& userId, const std::string& userKey);
    // Bytes a user may hold in all; past it a dispatch is answered 410.
    void SetQuota(const std::string& userId, long long bytes);
    // Call before any upload: where bytes go. Folder: `folder` must exist.
    void SetStore(Store store, const std::string& folder = std::string());
    // Store::Folder only, after SetStore and before the service starts:
    // the uploads, files and folders are kept in this file (loaded now
    // when it exists), so that a service started again goes on where the
    // last one stopped. What a request changes is appended to it before
    // the answer (so a kill loses nothing answered); it is written whole
    // only now and when the appended records outgrow what it holds. A
    // file that cannot be read, or whose first line is not a state this
    // service reads, is left as it is and refused (`problem` says why,
    // naming the file); records whose pick codes are not the service's own
    // are dropped, each with a line on stderr.
    bool SetStateFile(const std::string& path, std::string* problem = nullptr);
    // Reads a file the service keeps for itself: opened without following
    // a link and without waiting (a FIFO there never blocks), and read only
    // when it is a regular file (of at most 64 MiB). False with `why` saying
    // what stands there or what the system said; `absent` when nothing does.
    static bool ReadOwnFile(const std::string& path, std::string& text, std::string& why, bool& absent);
    // Writes such a file whole: a fresh temporary file beside it (whatever
    // stood at that name goes first), synced, renamed over it. False with
    // `why` set.
    static bool WriteOwnFile(const std::string& path, const std::string& text, std::string& why);

    // Content the service holds already: a dispatch with this file id is a
    // flash upload; one with only this quick id is answered 300.
    void AddHeldContent(const std::string& fileId, const std::string& quickId);
    // Makes an upload as a dispatch would have, holding `heldBytes` (the
    // file's first bytes); returns its pick code.
    std::string AddUpload(const std::string& userId, const std::string& fileId, const std::string& quickId,
                          long long size, const std::string& heldBytes, const std::string& folderId = "0");

    void SetFault(RouteId route, const Fault& fault);
    void ClearFault(RouteId route);
    void ClearFaults();

    // Requests seen per route (counted whatever the recording); requests
    // of a route in flight now (header in, not answered or closed yet).
    int Requests(RouteId route) const;
    int InFlight(RouteId route) const;
    // Replies of a route whose first byte has gone (LoopbackService::Answered).
    int Answered(RouteId route) const;
    bool WaitForInFlight(RouteId route, int count,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const;
    bool WaitForRequests(RouteId route, int count,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const;
    // Data bytes of every chunk received whole, accepted or refused.
    long long ChunkDataBytes() const;
    // When each request of a route came (its header), in order; none
    // while the service records nothing (LoopbackService::Recording).
    std::vector<std::chrono::steady_clock::time_point> RequestTimes(RouteId route) const;

    bool FindUpload(const std::string& pickCode, Upload& out) const;
    std::vector<Upload> Uploads() const;
    std::vector<DiskFile> Files() const;
    // How many files it placed (without copying them).
    size_t FileCount() const;
    bool FindFile(const std::string& folderId, const std::string& name, DiskFile& out) const;
    std::vector<Folder> Folders() const;
    // Bytes of an upload (Store::Memory), held so far or assembled.
    std::string Bytes(const std::string& pickCode) const;

    // Runs after each chunk the service has taken in, before its reply, on
    // the service's thread and under its lock (it must not call the
    // service): to change a file at an exact point of its upload. Null:
    // nothing.
    void SetChunkHook(std::function<void(const Upload& upload)> hook);
    // A chunk of an upload for which `stall` answers true (asked under the
    // service's lock once the chunk has come) is neither kept nor answered
    // nor counted in ChunkDataBytes: held until the client goes away or the
    // service stops. Null: every chunk is taken.
    void SetChunkStall(std::function<bool(const Upload& upload)> stall);

    // Why the last refused request was refused, and every such reason
    // while the service records requests whole (LoopbackService::Recording;
    // otherwise only the last one and the count are kept). Each text is cut
    // to kMaxProblem bytes.
    std::string LastProblem() const;
    std::vector<std::string> Problems() const;
    // Requests refused so far.
    long long ProblemCount() const;
    static constexpr size_t kMaxProblem = 512;

    static constexpr const char* kOkStatus = "0";

private:
    struct Held;

    ScriptedReply Handle(RouteId route, const RecordedRequest& request);
    ScriptedReply Dispatch(RouteId route, const RecordedRequest& request, bool withoutPickCode = false);
    ScriptedReply Check(const RecordedRequest& request);
    ScriptedReply Chunk(const RecordedRequest& request, Fault::Kind kind = Fault::Kind::None);
    Intake IntakeFor(RouteId route, const RecordedRequest& head);
    bool TakeFault(RouteId route, bool intake, Fault& out);
    ScriptedReply Refuse(int statusCode, const std::string& message, const std::string& problem);
    // Checks the upload query of a check or chunk; fills `upload` on success.
    bool CheckUploadQuery(const std::string& query, bool chunk, Held*& upload, std::string& problem);
    std::string FolderFor(const std::string& userId, const std::string& target, const std::string& path,
                          std::string& parentId);
    void Complete(Held& upload);
    std::string NewPickCode();
    long long UsedBytes(const std::string& userId) const;
    // Appends what changed since the last save to the state file (under
    // m_mutex); the file is written whole when the appended records have
    // outgrown the ones it holds.
    void SaveState();
    void SaveStateLocked();
    // The whole state as the file's text.
    std::string StateText() const;
    bool WriteWholeState(std::string* why = nullptr);
    void MarkChanged(const std::string& pickCode) { m_changedUploads.push_back(pickCode); }

    LoopbackService& m_service;
    mutable std::mutex m_baseMutex;  // a leaf
    std::string m_serverBase;
    std::string m_filler;
    std::string m_applicationId;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    Store m_store = Store::Memory;
    std::string m_folder;
    std::string m_stateFile;
    std::map<std::string, std::string> m_userKeys;
    std::map<std::string, long long> m_quota;
    std::map<std::string, std::unique_ptr<Held>> m_uploads;  // by pick code
    std::vector<std::string> m_uploadOrder;
    std::string m_blankPickCode;  // the upload handed out without its pick code
    std::map<std::string, std::string> m_contentByFileId;     // file id -> sha1 of held content
    std::map<std::string, std::string> m_fileIdByQuickId;
    std::vector<DiskFile> m_files;
    std::vector<Folder> m_folders;
    std::map<std::pair<std::string, std::string>, std::string> m_folderIds;  // (parent, name) -> id
    // The state file: what it holds already, kept open for appending.
    int m_stateFd = -1;
    size_t m_savedFolders = 0;
    size_t m_savedFiles = 0;
    long long m_savedNextId = 0;
    std::vector<std::string> m_changedUploads;  // pick codes changed since the last save
    size_t m_stateRecords = 0;  // records in the file, replaced ones included
    std::map<int, Fault> m_faults;
    int m_requests[static_cast<int>(RouteId::Count)] = {};
    std::vector<std::chrono::steady_clock::time_point> m_times[static_cast<int>(RouteId::Count)];
    long long m_chunkBytes = 0;
    long long m_nextId = 1000;
    std::string m_lastProblem;
    std::vector<std::string> m_problems;
    long long m_problemCount = 0;
    std::function<void(const Upload&)> m_chunkHook;
    std::function<bool(const Upload&)> m_chunkStall;
};

}  // namespace kivtest
