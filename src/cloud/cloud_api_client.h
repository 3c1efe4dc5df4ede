#pragma once

#include "cloud/api_error.h"
#include "cloud/cloud_endpoint.h"
#include "cloud/http_exchange.h"
#include "core/json.h"

#include <QCoro/QCoroTask>

#include <initializer_list>
#include <utility>

namespace quillkey {

// Members of a request body, all texts, in the order they are written.
using JsonFields = QList<std::pair<const char*, QString>>;

// The shared side of every exchange with the service: building requests, decoding answers and
// turning failures into the texts the screens show.
class CloudApiClient
{
public:
    explicit CloudApiClient(CloudEndpoint endpoint = CloudEndpoint::fromBuild());

    [[nodiscard]] const QString& baseUrl() const { return m_endpoint.baseUrl; }
    [[nodiscard]] const CloudEndpoint& endpoint() const { return m_endpoint; }
    // Requests of this client are abandoned through this canceller (optional).
    void setCanceller(RequestCanceller* canceller) { m_canceller = canceller; }

    // POST of a JSON object; the whole exchange within the account operations' limit. A timeout or a
    // connection failure becomes an ApiError with the screen's message.
    [[nodiscard]] QCoro::Task<HttpAnswer> postJson(QString path, JsonFields fields, QString bearerToken = {}) const;
    // GET with only the bearer header; transport failures propagate as they are.
    [[nodiscard]] QCoro::Task<HttpAnswer> getWithToken(
        QString path, QString bearerToken, std::chrono::milliseconds limit) const;

    // The answer body as a JSON object: empty body → {}; not strict UTF-8 or not JSON → ApiError
    // "服务暂时不可用，请稍后重试"; any other JSON value → {}.
    [[nodiscard]] static Json readJsonObject(const HttpAnswer& answer);
    // The answer body decoded by the charset its Content-Type names (see the table in the .cpp).
    [[nodiscard]] static QString answerText(const HttpAnswer& answer);
    // The ApiError for an answer with status 400 or higher.
    [[nodiscard]] static ApiError errorFromAnswer(const HttpAnswer& answer, const Json& object);
    // Reads the object and raises errorFromAnswer for status ≥ 400; the common order of every operation.
    [[nodiscard]] static Json checkedObject(const HttpAnswer& answer);

    [[nodiscard]] static QByteArray jsonBody(const JsonFields& fields);

private:
    CloudEndpoint m_endpoint;
    QPointer<RequestCanceller> m_canceller;
};

} // namespace quillkey
