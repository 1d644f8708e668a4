/*
 * Sends one error report as a multipart POST through libcurl. uploadReport initialises libcurl
 * once per process and builds an easy handle and a MIME form, both owned by unique_ptrs. It sets
 * transport, TLS, timeout and proxy options, and collectReply gathers the answer into
 * result.reply. Every failure becomes text in result.failure rather than an exception.
 */
#include "app/crash/ReportUpload.h"

#include "base/AppInfo.h"
#include "codec/KeyValue.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tb::crash {

namespace {

constexpr qsizetype kMaxReply = 64 * 1024;

std::size_t collectReply(char* data, std::size_t size, std::size_t count, void* target)
{
    auto* reply = static_cast<QByteArray*>(target);
    const std::size_t bytes = size * count;
    // Returning fewer bytes than offered makes libcurl abort with a write error, so a reply over
    // 64 KiB ends in failure. E.g. 60 KiB held plus an 8 KiB chunk is refused.
    if (reply->size() + static_cast<qsizetype>(bytes) > kMaxReply)
        return 0; // no answer of the service is that long
    reply->append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

void addField(curl_mime* form, const char* name, const QByteArray& value)
{
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, name);
    // The size is passed explicitly, so the data is taken byte for byte, including any zero bytes.
    curl_mime_data(part, value.constData(), static_cast<std::size_t>(value.size()));
}

} // namespace

UploadResult uploadReport(const UploadRequest& request)
{
    static std::once_flag init;
    // curl_global_init must run once before any handle and is not safe to run concurrently;
    // call_once makes that hold even when uploads start on several threads.
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    UploadResult result;
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        result.failure = QStringLiteral("the HTTP client could not be created");
        return result;
    }
    // Declared after the handle, so the form is freed before the handle it was created for.
    const std::unique_ptr<curl_mime, decltype(&curl_mime_free)> form(curl_mime_init(curl.get()), curl_mime_free);
    addField(form.get(), "eurekalog", request.crashLog);
    addField(form.get(), "debug_info", request.debugInfo);
    addField(form.get(), "EmptyField", {});

    const QByteArray url = request.url.toUtf8();
    const QByteArray agent = AppInfo::current().title.toUtf8();
    const QByteArray caFile = request.caFile.toLocal8Bit();
    // Zero-initialised, so an empty first byte after a failure means libcurl left no detail here.
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_MIMEPOST, form.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.constData());
    // No signals for timeouts, since the upload may run on a thread other than the main one.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // Checks both the certificate chain and that the certificate matches the host name.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collectReply);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &result.reply);

    // Only the stored record decides about a proxy; the environment's proxy variables do not.
    QByteArray proxy, login, password;
    // A proxy is used only when IsProxy is exactly "1"; login and password are sent only when
    // IsProxyAuth is also "1".
    if (getVal(request.proxyRecord, QStringLiteral("IsProxy")) == u"1") {
        proxy = getVal(request.proxyRecord, QStringLiteral("ProxyServer")).trimmed().toUtf8();
        curl_easy_setopt(c, CURLOPT_PROXY, proxy.constData());
        curl_easy_setopt(c, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
        curl_easy_setopt(c, CURLOPT_PROXYPORT, getVal(request.proxyRecord, QStringLiteral("ProxyPort")).trimmed().toLong());
        // Without this the hosts named in no_proxy would bypass the proxy the user set.
        curl_easy_setopt(c, CURLOPT_NOPROXY, "");
        if (getVal(request.proxyRecord, QStringLiteral("IsProxyAuth")) == u"1") {
            login = getVal(request.proxyRecord, QStringLiteral("ProxyLogin")).trimmed().toUtf8();
            password = getVal(request.proxyRecord, QStringLiteral("ProxyPwd")).trimmed().toUtf8();
            curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, login.constData());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, password.constData());
        }
    } else {
        // An empty proxy string turns proxy use off, including proxies named in the environment.
        curl_easy_setopt(c, CURLOPT_PROXY, "");
    }

    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        result.failure = QString::fromUtf8(error[0] ? error : curl_easy_strerror(code));
        return result;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Redirects are not followed, so a 3xx status is no failure here; accepted() then depends on
    // the reply body being "1".
    if (status >= 400)
        result.failure = QStringLiteral("HTTP ") + QString::number(status);
    return result;
}

} // namespace tb::crash
