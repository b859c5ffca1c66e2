/*
 * Plays the sign-in endpoint for tests: the constructor routes POST requests on kPath to Handle,
 * which checks the form step by step and answers with the account's scripted reply or a refusal.
 * The accounts, the override and the counters are shared between tests and requests under m_mutex.
 * An override skips the checks but still counts as an attempt.
 */
#include "SigninService.h"

#include "pro/common/Utils.h"

namespace kivtest {

namespace {

// `text` goes into the JSON unescaped, so it must hold no quotes or backslashes.
std::string Refusal(const std::string& text)
{
    return "{\"state\":false,\"error\":\"" + text + "\",\"code\":1}";
}

}  // namespace

// The route keeps `this`, so this object must outlive the service's use of it.
SigninService::SigninService(LoopbackService& service, const std::string& signingKey) : m_signingKey(signingKey)
{
    service.SetRoute("POST", kPath, [this](const RecordedRequest& request) { return Handle(request); });
}

void SigninService::AddAccount(const std::string& account, const std::string& password, const std::string& reply)
{
    std::string hash;
    Utils::GetHash(password, hash);
    std::lock_guard<std::mutex> lock(m_mutex);
    // In lower case because Handle signs over that text; adding an account again replaces its
    // entry.
    m_accounts[account] = Account{Utils::StringToLowerCase(hash), reply};
}

void SigninService::SetOverride(const ScriptedReply& reply)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_override = true;
    m_overrideReply = reply;
}

void SigninService::ClearOverride()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_override = false;
}

int SigninService::Attempts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_attempts;
}

int SigninService::Valid() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_valid;
}

std::string SigninService::LastProblem() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastProblem;
}

ScriptedReply SigninService::Handle(const RecordedRequest& request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_attempts;
    if (m_override) return m_overrideReply;

    // The form keys, in the order they came.
    std::vector<std::string> keys;
    for (const std::string& pair : Utils::StringSplit(request.body, std::string("&"))) {
        keys.push_back(pair.substr(0, pair.find('=')));
    }
    // Compared as a whole, so a missing, extra, repeated or reordered key fails.
    const std::vector<std::string> expected = {"_time", "account", "api_version", "sign", "version"};
    std::map<std::string, std::string> form = RecordedRequest::ParseForm(request.body);
    // Used by the form checks; an unknown account or a wrong signature leaves m_lastProblem as it
    // was.
    auto problem = [this](const std::string& why) {
        m_lastProblem = why;
        return ScriptedReply::Ok(Refusal("签名认证失败"));
    };
    if (keys != expected) return problem("keys: " + request.body);
    if (form["version"] != "1.0.2.26") return problem("version");
    if (form["api_version"] != "2.0") return problem("api_version");
    auto it = m_accounts.find(form["account"]);
    if (it == m_accounts.end()) return ScriptedReply::Ok(Refusal("帐号不存在"));
    std::string sign = Utils::GetMD5(form["account"] + it->second.passwordHash + form["_time"] + m_signingKey);
    if (sign != form["sign"]) return ScriptedReply::Ok(Refusal("密码错误"));
    ++m_valid;
    m_lastProblem.clear();
    return ScriptedReply::Ok(it->second.reply);
}

}  // namespace kivtest
