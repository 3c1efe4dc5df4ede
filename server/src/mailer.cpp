/*
 * Delivers mails in one of two ways. OutboxMailer writes each mail as a JSON file into a folder,
 * using a temporary file and a rename. SmtpMailer queues each mail and lets sender threads submit
 * it through libcurl's SMTP client, retrying with growing delays until the mail's validity has
 * passed. The queue, the stopping flag and the condition variable are shared under one mutex. A
 * separate atomic flag lets shutdown abort a transfer in progress.
 */
#include "mailer.h"

#include "clock.h"
#include "crypto.h"
#include "log.h"

#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace quillkey::cloud {

namespace {

std::string rfc2822Date(std::int64_t seconds)
{
    const auto value = static_cast<std::time_t>(seconds);
    std::tm utc {};
    gmtime_r(&value, &utc);
    char buffer[64];
    const auto length = std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return std::string(buffer, length);
}

std::string domainOf(const std::string& address)
{
    const auto at = address.rfind('@');
    // Uses the last '@'. An address without one yields "localhost".
    return at == std::string::npos ? std::string("localhost") : address.substr(at + 1);
}

bool isLoopbackUrl(const std::string& url)
{
    const auto scheme = url.find("://");
    if (scheme == std::string::npos) {
        return false;
    }
    auto host = url.substr(scheme + 3);
    host = host.substr(0, host.find('/'));
    if (!host.empty() && host.front() == '[') {
        return host.rfind("[::1]", 0) == 0;
    }
    host = host.substr(0, host.find(':'));
    return host == "localhost" || host.rfind("127.", 0) == 0;
}

} // namespace

OutboxMailer::OutboxMailer(std::string folder)
    : m_folder(std::move(folder))
{
    std::filesystem::create_directories(m_folder);
}

void OutboxMailer::send(Mail mail)
{
    nlohmann::ordered_json record = {
        {"to", mail.to},
        {"subject", mail.subject},
        {"body", mail.body},
        {"code", mail.code ? nlohmann::ordered_json(*mail.code) : nlohmann::ordered_json(nullptr)},
        {"purpose", mail.purpose},
        {"sent_at", isoUtc(mail.sentAt)},
    };
    std::uint64_t sequence = 0;
    {
        std::lock_guard lock(m_mutex);
        // The sequence keeps names distinct within the process when two mails share a millisecond.
        // The pid separates processes sharing the folder.
        sequence = ++m_sequence;
    }
    const auto realMillis
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
    char name[96];
    // The zero-padded millisecond prefix makes the names sort in time order.
    std::snprintf(name, sizeof name, "%013lld-%06llu-%d-%s.json", static_cast<long long>(realMillis),
        static_cast<unsigned long long>(sequence), static_cast<int>(::getpid()), mail.purpose.c_str());
    const auto target = std::filesystem::path(m_folder) / name;
    // The leading dot and the .tmp suffix set the unfinished file apart from finished mails.
    const auto temporary = std::filesystem::path(m_folder) / (std::string(".") + name + ".tmp");
    const std::string text = record.dump(2) + "\n";
    // Written aside and renamed, so a reader never sees half a mail.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) {
        ::close(fd);
    }
    // Renaming inside one folder replaces the name in a single step.
    ok = ok && std::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        countFailure();
        logEvent(LogLevel::Error, "mail_outbox_failed",
            {{"file", target.string()}, {"error", std::strerror(errno)}, {"purpose", mail.purpose}});
        return;
    }
    logEvent(LogLevel::Info, "mail_written",
        {{"file", target.string()}, {"to", maskEmail(mail.to)}, {"purpose", mail.purpose}});
}

std::string composeMessage(const SmtpSettings& settings, const Mail& mail)
{
    std::string message;
    message += "Date: " + rfc2822Date(mail.sentAt) + "\r\n";
    message += "From: " + settings.from + "\r\n";
    message += "To: " + mail.to + "\r\n";
    message += "Subject: =?UTF-8?B?" + base64Encode(mail.subject) + "?=\r\n";
    message += "Message-ID: <" + randomUuid() + "@" + domainOf(settings.from) + ">\r\n";
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: text/plain; charset=UTF-8\r\n";
    message += "Content-Transfer-Encoding: base64\r\n";
    message += "Auto-Submitted: auto-generated\r\n";
    message += "\r\n";
    const auto encoded = base64Encode(mail.body);
    for (std::size_t i = 0; i < encoded.size(); i += 76) {
        message += encoded.substr(i, 76) + "\r\n";
    }
    return message;
}

SmtpMailer::SmtpMailer(SmtpSettings settings, int senders)
    : m_settings(std::move(settings))
{
    for (int i = 0; i < std::max(1, senders); ++i) {
        m_threads.emplace_back([this] { run(); });
    }
}

SmtpMailer::~SmtpMailer()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so a thread between its check and its wait cannot miss the
        // notification.
        m_stopping = true;
    }
    // Makes `abortWhenStopping` end any transfer in progress.
    m_abort = true;
    m_wake.notify_all();
    for (auto& thread : m_threads) {
        thread.join();
    }
    if (!m_queue.empty()) {
        logEvent(LogLevel::Warning, "mail_queue_dropped", {{"count", m_queue.size()}});
    }
}

void SmtpMailer::send(Mail mail)
{
    const auto now = std::chrono::steady_clock::now();
    // Retries are given at least 60 seconds. A validity of 600 gives up 600 seconds after
    // queueing.
    const auto validFor = std::chrono::seconds(std::max<std::int64_t>(mail.validForSeconds, 60));
    {
        std::lock_guard lock(m_mutex);
        if (m_queue.size() >= kMaxQueue) {
            countFailure();
            logEvent(LogLevel::Error, "mail_queue_full", {{"purpose", m_queue.front().mail.purpose}});
            // A full queue drops its oldest mail to make room for the new one.
            m_queue.pop_front();
        }
        m_queue.push_back(Item {std::move(mail), now, now + validFor, 0});
    }
    m_wake.notify_one();
}

std::size_t SmtpMailer::queued() const
{
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

void SmtpMailer::run()
{
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        if (m_queue.empty()) {
            m_wake.wait(lock);
            continue;
        }
        // Take the first item that is due; otherwise sleep until the earliest one is.
        const auto now = std::chrono::steady_clock::now();
        auto due = m_queue.end();
        auto earliest = m_queue.front().notBefore;
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (it->notBefore <= now) {
                due = it;
                break;
            }
            earliest = std::min(earliest, it->notBefore);
        }
        if (due == m_queue.end()) {
            // Woken early by `send` or by shutdown, after which the queue is scanned again.
            m_wake.wait_until(lock, earliest);
            continue;
        }
        Item item = std::move(*due);
        m_queue.erase(due);
        // Delivery runs without the lock, so other threads can queue and send meanwhile.
        lock.unlock();

        std::string error;
        const bool delivered = deliver(item.mail, error);
        ++item.attempts;
        if (delivered) {
            logEvent(LogLevel::Info, "mail_sent",
                {{"to", maskEmail(item.mail.to)}, {"purpose", item.mail.purpose}, {"attempts", item.attempts}});
        } else {
            // The delay doubles from 1 second, giving 1, 2, 4, 8, 16, 32, and is capped at 60 from
            // the seventh failure on.
            const auto backoff = std::chrono::seconds(std::min(60, 1 << std::min(item.attempts - 1, 6)));
            const auto retryAt = std::chrono::steady_clock::now() + backoff;
            // A retry that could not happen before the give-up time is dropped now instead of
            // being queued.
            if (retryAt >= item.giveUpAt) {
                countFailure();
                logEvent(LogLevel::Error, "mail_dropped",
                    {{"to", maskEmail(item.mail.to)}, {"purpose", item.mail.purpose}, {"attempts", item.attempts},
                        {"error", error}});
            } else {
                logEvent(LogLevel::Warning, "mail_retry",
                    {{"to", maskEmail(item.mail.to)}, {"purpose", item.mail.purpose}, {"attempts", item.attempts},
                        {"error", error}});
                item.notBefore = retryAt;
                lock.lock();
                m_queue.push_back(std::move(item));
                lock.unlock();
            }
        }
        lock.lock();
    }
}

namespace {

struct Upload
{
    std::string data;
    std::size_t offset = 0;
};

// A nonzero return makes libcurl abort the transfer.
int abortWhenStopping(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<std::atomic<bool>*>(flag)->load() ? 1 : 0;
}

std::size_t readUpload(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto* upload = static_cast<Upload*>(user);
    const auto room = size * count;
    const auto left = upload->data.size() - upload->offset;
    const auto n = std::min(room, left);
    std::memcpy(buffer, upload->data.data() + upload->offset, n);
    upload->offset += n;
    // Returning 0 once everything has been copied tells libcurl the message is complete.
    return n;
}

} // namespace

bool SmtpMailer::deliver(const Mail& mail, std::string& error)
{
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        error = "curl_easy_init failed";
        return false;
    }
    Upload upload {composeMessage(m_settings, mail), 0};
    const std::string from = "<" + m_settings.from + ">";
    const std::string to = "<" + mail.to + ">";
    curl_slist* recipients = curl_slist_append(nullptr, to.c_str());
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, m_settings.url.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    // NOSIGNAL is needed because several sender threads use libcurl at once.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // Lets shutdown interrupt a relay that stopped answering instead of waiting for the timeout.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &m_abort);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenStopping);
    // Credentials and codes never cross the network in the clear, except to a relay on this host.
    if (m_settings.url.rfind("smtps://", 0) != 0 && !isLoopbackUrl(m_settings.url)) {
        // Without smtps, CURLUSESSL_ALL makes libcurl require STARTTLS and fail rather than send
        // in plain text.
        curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    }
    if (!m_settings.username.empty()) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, m_settings.username.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, m_settings.password.c_str());
    }
    const CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) {
        // Prefers libcurl's detailed message over the generic text for the code.
        error = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc);
    }
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    return rc == CURLE_OK;
}

} // namespace quillkey::cloud
