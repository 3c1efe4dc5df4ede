#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillkey::cloud {

struct Mail
{
    std::string to;
    std::string subject;
    std::string body;
    std::optional<std::string> code;
    std::string purpose; // "verify_email", "reset_password", "register_existing"
    std::int64_t sentAt = 0; // service clock, Unix seconds
    std::int64_t validForSeconds = 0; // how long the mail is worth delivering
};

// Sending never blocks a request on the network: SMTP mail goes through a queue.
class Mailer
{
public:
    virtual ~Mailer() = default;
    virtual void send(Mail mail) = 0;
    // Mails accepted but not delivered yet.
    [[nodiscard]] virtual std::size_t queued() const { return 0; }
    // Mails given up on (retries exhausted, queue overflow, outbox not writable).
    [[nodiscard]] std::uint64_t failures() const { return m_failures.load(); }

protected:
    void countFailure() { ++m_failures; }

private:
    std::atomic<std::uint64_t> m_failures {0};
};

// Development and tests: every mail becomes one JSON file
// {"to", "subject", "body", "code", "purpose", "sent_at"} in a folder, plus one log line.
class OutboxMailer : public Mailer
{
public:
    explicit OutboxMailer(std::string folder);
    void send(Mail mail) override;

private:
    std::string m_folder;
    std::mutex m_mutex;
    std::uint64_t m_sequence = 0;
};

struct SmtpSettings
{
    std::string url; // smtp://host:port (STARTTLS required off loopback) or smtps://host:port
    std::string username;
    std::string password;
    std::string from;
};

// Queues mail and delivers it from background threads with retries and back-off; a mail whose
// code has expired is dropped. The queue is bounded and lives in memory.
class SmtpMailer : public Mailer
{
public:
    explicit SmtpMailer(SmtpSettings settings, int senders = 2);
    ~SmtpMailer() override;
    SmtpMailer(const SmtpMailer&) = delete;
    SmtpMailer& operator=(const SmtpMailer&) = delete;

    void send(Mail mail) override;
    [[nodiscard]] std::size_t queued() const override;

    static constexpr std::size_t kMaxQueue = 10000;

private:
    struct Item
    {
        Mail mail;
        std::chrono::steady_clock::time_point notBefore;
        std::chrono::steady_clock::time_point giveUpAt;
        int attempts = 0;
    };
    void run();
    bool deliver(const Mail& mail, std::string& error);

    SmtpSettings m_settings;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Item> m_queue;
    bool m_stopping = false;
    std::atomic<bool> m_abort {false}; // ends a delivery in progress at shutdown
    std::vector<std::thread> m_threads;
};

// Builds the RFC 5322 message (UTF-8 subject and base64 body).
[[nodiscard]] std::string composeMessage(const SmtpSettings& settings, const Mail& mail);

} // namespace quillkey::cloud
