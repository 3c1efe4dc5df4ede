/*
 * Builds the outgoing mails from shared fields: recipient, purpose, send time and validity.
 * Verification and reset mails also carry the code and put it into a fixed Chinese body. The
 * notice to an existing owner carries no code and uses a fixed validity of one hour.
 */
#include "mail_texts.h"

namespace quillkey::cloud {

namespace {

Mail mail(const std::string& to, const char* purpose, std::int64_t now, int validity)
{
    Mail result;
    result.to = to;
    result.purpose = purpose;
    result.sentAt = now;
    result.validForSeconds = validity;
    return result;
}

} // namespace

Mail verificationMail(const std::string& to, const std::string& code, std::int64_t now, int validity)
{
    auto result = mail(to, kPurposeVerify, now, validity);
    result.code = code;
    result.subject = "岚钥邮箱验证码";
    result.body = "你好！\n\n你的岚钥邮箱验证码是：" + code
        + "\n\n验证码 10 分钟内有效，只能使用一次。请勿把验证码告诉任何人。\n"
          "如果这不是你本人的操作，请忽略这封邮件。\n\n岚钥";
    return result;
}

Mail resetMail(const std::string& to, const std::string& code, std::int64_t now, int validity)
{
    auto result = mail(to, kPurposeReset, now, validity);
    result.code = code;
    result.subject = "岚钥密码重置验证码";
    result.body = "你好！\n\n你正在重置岚钥账号的密码，验证码是：" + code
        + "\n\n验证码自发送起 15 分钟内有效，只能使用一次。请勿把验证码告诉任何人。\n"
          "如果这不是你本人的操作，请忽略这封邮件，你的密码不会改变。\n\n岚钥";
    return result;
}

Mail alreadyRegisteredMail(const std::string& to, std::int64_t now)
{
    // The 3600 seconds bounds how long the mailer keeps retrying this notice.
    auto result = mail(to, kPurposeRegisterExisting, now, 3600);
    result.subject = "岚钥注册提醒";
    result.body = "你好！\n\n刚才有人尝试用这个邮箱注册岚钥账号，但这个邮箱已经注册过了。\n"
                  "如果是你本人，请直接登录；忘记密码时可在登录页选择“忘记密码？”重置。\n"
                  "如果不是你本人的操作，请忽略这封邮件，你的账号不受影响。\n\n岚钥";
    return result;
}

} // namespace quillkey::cloud
