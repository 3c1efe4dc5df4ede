#pragma once

#include "cloud/api_error.h"
#include "cloud/cloud_api_client.h"
#include "cloud/device_reporting.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace quillkey {

class VaultStore;

// The answer to a forgot-password request. The code itself only ever travels by e-mail.
struct PasswordResetRequest
{
    QString message;
};

// The account operations against the service, and the local session they lead to. Every operation
// posts through the client (its time limit and transport messages), reads the answer object even for
// an error, raises the service's ApiError for a status of 400 or higher and only then reads the
// members it needs; a member of the wrong type fails the operation as a malformed answer.
// The object must outlive the operations it started.
class AuthService
{
public:
    explicit AuthService(CloudApiClient client = CloudApiClient());

    [[nodiscard]] const CloudApiClient& client() const { return m_client; }

    [[nodiscard]] QCoro::Task<AuthSession> login(QString email, QString password) const;
    // A challenge to verify the address, or one carrying a session when the service signed the
    // user in at once.
    [[nodiscard]] QCoro::Task<VerificationChallenge> registerAccount(QString email, QString password) const;
    [[nodiscard]] QCoro::Task<AuthSession> verifyEmail(QString email, QString password, QString code) const;
    [[nodiscard]] QCoro::Task<VerificationChallenge> resendVerification(QString email, QString password) const;
    [[nodiscard]] QCoro::Task<PasswordResetRequest> forgotPassword(QString email) const;
    [[nodiscard]] QCoro::Task<> resetPassword(QString email, QString newPassword, QString resetCode) const;
    [[nodiscard]] QCoro::Task<> changePassword(QString accessToken, QString newPassword, QString oldPassword) const;
    // The address the service knows for the token, possibly "". Timeouts and connection failures are
    // not turned into screen messages here: they propagate as TransportError.
    [[nodiscard]] QCoro::Task<QString> me(QString accessToken) const;

    // The local session in the vault's document.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> readAccessToken(VaultStore& store);
    [[nodiscard]] static QCoro::Task<std::optional<QString>> readUserEmail(VaultStore& store);
    [[nodiscard]] static QCoro::Task<bool> isSignedIn(VaultStore& store);

    // The common end of every successful sign-in: stores the session, starts the device report
    // without waiting for it (a failure only reaches the debug log) and gives the signed-in address.
    // A failure to store the session reaches the caller. When the session was stored but queueing
    // the vault's unsynced accounts afterwards failed, the sign-in still counts: those accounts are
    // queued by the next enqueue (the sync switch, the next sign-in).
    // `reporter` may be null (nothing is reported); it is kept alive until its report ends.
    [[nodiscard]] static QCoro::Task<QString> completeSignIn(
        VaultStore& store, AuthSession session, std::shared_ptr<DeviceReporting> reporter);

    // The message of a success answer without a token or an address.
    [[nodiscard]] static QString invalidSessionMessage();

private:
    CloudApiClient m_client;
};

} // namespace quillkey
