/*
 * User-facing messages, returned unchanged in ApiError details and reply bodies; the services pick
 * them by constant.
 */
#pragma once

// Texts the app shows to users as they are.
namespace quillkey::cloud::texts {

inline constexpr const char* kBadRequest = "请求参数无效，请检查输入内容";
inline constexpr const char* kBadEmail = "请输入有效的邮箱地址";
inline constexpr const char* kBadPasswordLength = "密码长度需为 8 到 128 位";
inline constexpr const char* kCodeSent = "验证码已发送至你的邮箱，请查收";
inline constexpr const char* kCodeResent = "验证码已重新发送，请查收邮件";
inline constexpr const char* kSignInFailed = "邮箱或密码错误";
inline constexpr const char* kNotVerified = "邮箱尚未验证，请先完成邮箱验证";
inline constexpr const char* kAlreadyVerified = "该邮箱已完成验证，请直接登录";
inline constexpr const char* kCodeMissing = "验证码已失效，请重新发送";
inline constexpr const char* kCodeExpired = "验证码已过期，请重新发送";
inline constexpr const char* kCodeExhausted = "验证码错误次数过多，已失效，请重新发送";
// forgotPassword gives this same reply whether or not the address exists or is verified, so its
// text must not reveal which.
inline constexpr const char* kResetRequested = "如果该邮箱已注册并完成验证，您会收到重置邮件。";
// resetPassword answers with this for a malformed, missing, expired or wrong code alike.
inline constexpr const char* kResetCodeInvalid = "验证码无效或已过期，请重新获取";
inline constexpr const char* kPasswordReset = "密码已重置，请使用新密码登录";
inline constexpr const char* kPasswordChanged = "密码已更新";
inline constexpr const char* kPasswordChangedElsewhere = "密码已在别处修改，请重新登录后再试";
inline constexpr const char* kOldPasswordWrong = "当前密码错误";
inline constexpr const char* kUnauthorized = "登录已失效，请重新登录";
inline constexpr const char* kAccountMissing = "账号不存在或已删除";
inline constexpr const char* kAccountInvalid = "账号数据无效";
inline constexpr const char* kAccountTooLarge = "账号数据过大";
inline constexpr const char* kAccountStoreFull = "云端账号数据已达容量上限";
// DeviceService::report uses this for every rejection: a body that is not an object, a bad
// installation_id, or an oversized report.
inline constexpr const char* kDeviceInvalid = "设备信息无效";
inline constexpr const char* kVersionInvalid = "版本号格式无效";

} // namespace quillkey::cloud::texts
