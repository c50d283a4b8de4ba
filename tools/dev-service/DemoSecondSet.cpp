#include "DemoSecondSet.h"

#include "DemoAccount.h"
#include "FakeService.h"

#include <chrono>

namespace {

using Reply = FakeService::Reply;

std::string param(const FakeService::Request &request, const char *name)
{
    return request.params.value(QString::fromLatin1(name)).toString().toStdString();
}

bool has(const FakeService::Request &request, const char *name)
{
    return request.params.contains(QString::fromLatin1(name));
}

bool isPhone11(const std::string &phone)
{
    if (phone.size() != 11)
        return false;
    for (char c : phone)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

struct DemoSecondSetRoutes
{
    static nlohmann::json record(DemoAccount &state, const std::string &account, const std::string &token)
    {
        const DemoAccount::Account &a = state.m_accounts.at(account);
        const long long now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        const long long left = DemoAccount::remaining(a.vipLeft, a.vipSince, !a.paused) +
                               DemoAccount::remaining(a.left, a.since, true);
        return {{"phone", account}, {"uid", std::stoll(a.memberId)}, {"expire_time", now + left}, {"token", token},
                {"surplus_time", left}, {"type", 1}, {"company_id", 0}};
    }

    static const std::string *session(DemoAccount &state, const FakeService::Request &request, Reply *refusal)
    {
        const auto header = request.headers.find("Authorization");
        const std::string token = header == request.headers.end() ? std::string() : header->second;
        const auto it = token.empty() ? state.m_sessions.end() : state.m_sessions.find(token);
        if (it == state.m_sessions.end()) {
            *refusal = Reply::error(100110, "请先登录");
            return nullptr;
        }
        return &it->second;
    }

    // The code of a phone: asked for within ten minutes and equal to the demo code.
    static bool codeRefused(DemoAccount &state, const std::string &phone, const std::string &code, Reply *refusal)
    {
        const auto ticket = state.m_codes.find(phone);
        if (ticket == state.m_codes.end() ||
            std::chrono::steady_clock::now() - ticket->second.sentAt > std::chrono::minutes(10)) {
            *refusal = Reply::error(100106, "请先获取验证码");
            return true;
        }
        if (code != kSecondSetCode) {
            *refusal = Reply::error(100105, "验证码错误");
            return true;
        }
        state.m_codes.erase(ticket);
        return false;
    }

    static Reply handle(DemoAccount &state, const FakeService::Request &request)
    {
        std::lock_guard<std::mutex> lock(state.m_mutex);
        Reply refusal;
        if (request.method == "GET") {
            if (has(request, "qr_type"))
                return param(request, "qr_type") == "login" ? Reply::ok(nullptr) : Reply::error(100108, "参数错误");
            const std::string *account = session(state, request, &refusal);
            if (!account)
                return refusal;
            return Reply::ok(record(state, *account, ""));
        }
        if (request.method == "PATCH" && has(request, "old_password")) {
            const std::string *account = session(state, request, &refusal);
            if (!account)
                return refusal;
            DemoAccount::Account &a = state.m_accounts.at(*account);
            if (param(request, "old_password") != a.password)
                return Reply::error(100103, "原密码错误");
            if (param(request, "new_password").size() < 6)
                return Reply::error(100108, "密码至少6位");
            a.password = param(request, "new_password");
            const auto header = request.headers.find("Authorization");
            Reply reply = Reply::ok(record(state, *account, header->second));
            reply.message = "修改成功";
            return reply;
        }
        const std::string phone = param(request, "phone");
        if (!isPhone11(phone))
            return Reply::error(100108, "手机号格式不正确");
        const bool known = state.m_accounts.count(phone) > 0;
        if (request.method == "POST" && has(request, "type") && !has(request, "password")) {
            const std::string type = param(request, "type");
            if (type != "0" && type != "1")
                return Reply::error(100108, "参数错误");
            if (type == "0" && known)
                return Reply::error(100113, "账号已存在");
            if (type == "1" && !known)
                return Reply::error(100103, "账号不存在");
            const auto now = std::chrono::steady_clock::now();
            if (auto it = state.m_codes.find(phone); it != state.m_codes.end() &&
                                                     now - it->second.sentAt < std::chrono::seconds(state.m_resendGapSeconds))
                return Reply::error(100109, "验证码发送过于频繁，请稍后再试");
            state.m_codes[phone] = DemoAccount::CodeTicket{now};
            Reply reply = Reply::ok({{"phone", phone}});
            reply.message = "发送成功";
            return reply;
        }
        const std::string password = param(request, "password");
        if (password.empty())
            return Reply::error(100108, "请输入密码");
        if (has(request, "captcha")) {
            if (password.size() < 6)
                return Reply::error(100108, "密码至少6位");
            if (request.method == "POST" && known)
                return Reply::error(100113, "账号已存在");
            if (request.method == "PATCH" && !known)
                return Reply::error(100103, "账号不存在");
            if (codeRefused(state, phone, param(request, "captcha"), &refusal))
                return refusal;
            if (request.method == "POST") {
                DemoAccount::Account fresh;
                fresh.memberId = std::to_string(state.m_nextMember++);
                fresh.vipSince = fresh.since = std::chrono::system_clock::now();
                fresh.password = password;
                state.m_accounts[phone] = fresh;
            } else {
                state.m_accounts.at(phone).password = password;
            }
            Reply reply = Reply::ok(record(state, phone, ""));
            reply.message = request.method == "POST" ? "注册成功" : "密码已重置";
            return reply;
        }
        if (request.method != "POST")
            return Reply::error(100108, "参数错误");
        const auto it = state.m_accounts.find(phone);
        if (it == state.m_accounts.end() || it->second.password.empty() || it->second.password != password)
            return Reply::error(100103, "账号或密码错误");
        const std::string token = state.newToken();
        state.m_sessions[token] = phone;
        return Reply::ok(record(state, phone, token));
    }
};

struct DemoRecordRoutes
{
    static const std::string *session(DemoAccount &state, const FakeService::Request &request, Reply *refusal)
    {
        const std::string token = param(request, "token");
        if (token.empty()) {
            *refusal = Reply::error(100110, "请先登录");
            return nullptr;
        }
        const auto it = state.m_sessions.find(token);
        if (it == state.m_sessions.end()) {
            *refusal = Reply::error(100102, "登录已失效，请重新登录");
            return nullptr;
        }
        return &it->second;
    }

    // The demo account's service-time records: one of each kind, then sign-in
    // rewards, newest first (enough to scroll).
    static Reply serverLog(DemoAccount &state, const FakeService::Request &request)
    {
        std::lock_guard<std::mutex> lock(state.m_mutex);
        Reply refusal;
        if (!session(state, request, &refusal))
            return refusal;
        nlohmann::json list = nlohmann::json::array();
        const char *types[] = {"1", "2", "5", "6", "7", "8", "9", "3"};
        const long long amounts[] = {30 * 86400, -7200, 86400, 86400, 7 * 86400, 3600, 43200, 600};
        for (int i = 0; i < 8; ++i)
            list.push_back({{"type", types[i]}, {"times", std::to_string(amounts[i])},
                            {"created_at", "2026-0" + std::to_string(1 + i % 9) + "-1" + std::to_string(i) + " 10:20:30"}});
        for (int i = 0; i < 24; ++i)
            list.push_back({{"type", "8"}, {"times", "3600"}, {"created_at", "2025-12-" + std::to_string(10 + i % 18) + " 08:00:00"}});
        return Reply::ok({{"list", list}});
    }

    static Reply inviteBind(DemoAccount &state, const FakeService::Request &request)
    {
        std::lock_guard<std::mutex> lock(state.m_mutex);
        Reply refusal;
        const std::string *account = session(state, request, &refusal);
        if (!account)
            return refusal;
        DemoAccount::Account &a = state.m_accounts.at(*account);
        const std::string code = param(request, "invited_code");
        if (code.empty())
            return Reply::error(100108, "请输入邀请码");
        if (!a.boundInvite.empty())
            return Reply::error(100114, "已绑定过邀请码");
        if (code == "VX" + a.memberId)
            return Reply::error(100115, "不能绑定自己的邀请码");
        bool known = false;
        for (const auto &[name, other] : state.m_accounts)
            known = known || code == "VX" + other.memberId;
        if (!known)
            return Reply::error(100116, "邀请码不存在");
        a.boundInvite = code;
        Reply reply = Reply::ok(nullptr);
        reply.message = "绑定成功";
        return reply;
    }
};

void installDemoSecondSet(FakeService &service, const std::shared_ptr<DemoAccount> &account)
{
    service.route("mac/User/serverLog",
                  [account](const FakeService::Request &r) { return DemoRecordRoutes::serverLog(*account, r); });
    service.route("mac/User/inviteBind",
                  [account](const FakeService::Request &r) { return DemoRecordRoutes::inviteBind(*account, r); });
    service.route("mac/Index/Index",
                  [account](const FakeService::Request &r) { return DemoSecondSetRoutes::handle(*account, r); });
}
