#include "bridge/options.h"

#include <amqp.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "command_line/option_number.h"

namespace qbridge {

const char *const kUsage = R"(usage: qapi-bridge --site NAME [options]
Publishes a call server's stations, lamps, parked calls, call records and
routing questions to RabbitMQ, and carries out the commands it is sent there.

  --site NAME             this site's name in every routing key: letters, digits, '-'
  --amqp URL              amqp://USER:PASSWORD@HOST:PORT/VHOST, or amqps://...
                          (default amqp://guest:guest@localhost:5672/)
  --amqp-credentials FILE the user (first line) and the password (second line),
                          instead of those of the URL
  --amqp-cacert FILE      amqps: the certificate authorities to trust
  --amqp-no-verify        amqps: do not check the broker's certificate (tests only)
  --station LIST          stations to register and control, e.g. 17,18,20-25
  --watch LIST            extensions whose lamps to follow, e.g. 200-299 (needs a
                          station: the first one watches them; at most 512)
  --feed HOST:PORT        a call-record feed (repeatable)
  --link HOST:PORT        the routing adjunct link
  --station-port P        the station protocol's UDP port (5001)
  --route-deadline-ms MS  how long a routing question waits for an answer (1000)
  --route-default DIGITS  the answer when none came in time (otherwise none)
  --route-default-value N the value sent with it (0)
  --spool FILE            where events wait while the broker is away
                          (qapi-bridge-SITE.spool)
  --spool-max-mb N        the spool's bound (1024)
  --window N              events published and not yet confirmed, at most (1024)
  --memory-events N       events held in memory before they go to the spool (8192)
  --status-seconds N      a status event at least this often (60)
  --version, --help
)";

std::string BrokerUrl::shown() const {
    return std::string(tls ? "amqps://" : "amqp://") + user + "@" + host + ":" + std::to_string(port) + "/" +
           (vhost == "/" ? "" : vhost);
}

std::vector<int32_t> parseNumberList(const std::string &option, const std::string &text, int64_t least,
                                     int64_t most, size_t count) {
    std::vector<int32_t> out;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string part =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t dash = part.find('-', 1);
        const int64_t from = qtools::optionNumber(option, part.substr(0, dash), least, most);
        const int64_t to = dash == std::string::npos
                               ? from
                               : qtools::optionNumber(option, part.substr(dash + 1), from, most);
        if (static_cast<uint64_t>(to - from) >= count ||
            out.size() + static_cast<size_t>(to - from + 1) > count)
            throw std::invalid_argument(option + " names more than " + std::to_string(count));
        for (int64_t v = from; v <= to; ++v) out.push_back(static_cast<int32_t>(v));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

void readCredentials(const std::string &path, BrokerUrl &broker) {
    std::ifstream in(path);
    if (!in) throw std::invalid_argument("--amqp-credentials: cannot read " + path);
    std::string user, password;
    std::getline(in, user);
    std::getline(in, password);
    for (std::string *s : {&user, &password})
        if (!s->empty() && s->back() == '\r') s->pop_back();
    if (user.empty())
        throw std::invalid_argument("--amqp-credentials: " + path + " names no user on its first line");
    broker.user = user;
    broker.password = password;
}

void hidePassword(char *argument) {
    char *scheme = std::strstr(argument, "://");
    if (!scheme) return;
    char *at = std::strchr(scheme + 3, '@');
    if (!at) return;
    char *colon = static_cast<char *>(std::memchr(scheme + 3, ':', static_cast<size_t>(at - scheme - 3)));
    for (char *c = colon ? colon + 1 : at; c < at; ++c) *c = '*';
}

namespace {

BrokerUrl parseUrl(const std::string &text) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    amqp_connection_info info;
    amqp_default_connection_info(&info);
    // The text is never repeated: it may hold a password.
    if (amqp_parse_url(buffer.data(), &info) != AMQP_STATUS_OK || !info.host || !*info.host)
        throw std::invalid_argument("--amqp wants amqp://USER:PASSWORD@HOST:PORT/VHOST or amqps://...");
    BrokerUrl url;
    url.tls = info.ssl != 0;
    url.host = info.host;
    url.port = static_cast<uint32_t>(info.port);
    // "amqp://host/" names the vhost "" in the URI scheme; like most
    // clients, the bridge takes the default vhost "/" for it.
    url.vhost = info.vhost && *info.vhost ? info.vhost : "/";
    url.user = info.user ? info.user : "guest";
    url.password = info.password ? info.password : "guest";
    return url;
}

std::string siteName(const std::string &text) {
    bool ok = !text.empty() && text.size() <= 64;
    for (const char c : text) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '-');
    if (!ok) throw std::invalid_argument("--site wants 1 to 64 letters, digits or '-', not \"" + text + "\"");
    return text;
}

uint32_t number(const std::string &option, const std::string &text, int64_t least, int64_t most) {
    return static_cast<uint32_t>(qtools::optionNumber(option, text, least, most));
}

}  // namespace

Options parseOptions(const std::vector<std::string> &args) {
    Options o;
    std::optional<std::string> credentials;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        std::optional<std::string> inlineValue;
        if (const size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = a.substr(eq + 1);
            a.resize(eq);
        }
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) throw std::invalid_argument(a + " wants a value");
            return args[++i];
        };
        if (a == "--site")
            o.site = siteName(value());
        else if (a == "--amqp")
            o.broker = parseUrl(value());
        else if (a == "--amqp-credentials")
            credentials = value();
        else if (a == "--amqp-cacert")
            o.caCert = value();
        else if (a == "--amqp-no-verify")
            o.verifyPeer = false;
        else if (a == "--station")
            o.stations = parseNumberList(a, value(), 0, 0x7FFFFFFF, 512);
        else if (a == "--watch")
            o.watch = parseNumberList(a, value(), 0, 0x7FFFFFFF, 512);
        else if (a == "--feed")
            o.feeds.push_back(qtools::parseEndpoint(value()));
        else if (a == "--link")
            o.link = qtools::parseEndpoint(value());
        else if (a == "--station-port")
            o.stationPort = number(a, value(), 1, 65535);
        else if (a == "--route-deadline-ms")
            o.routeDeadlineMs = number(a, value(), 1, 4500);
        else if (a == "--route-default")
            o.routeDefault = value();
        else if (a == "--route-default-value")
            o.routeDefaultValue =
                static_cast<int32_t>(qtools::optionNumber(a, value(), INT32_MIN, INT32_MAX));
        else if (a == "--spool")
            o.spool = value();
        else if (a == "--spool-max-mb")
            o.spoolBytes = uint64_t{number(a, value(), 1, 1024 * 1024)} * 1024 * 1024;
        else if (a == "--window")
            o.window = number(a, value(), 1, 65535);
        else if (a == "--memory-events")
            o.memoryEvents = number(a, value(), 16, 1000000);
        else if (a == "--status-seconds")
            o.statusSeconds = number(a, value(), 1, 86400);
        else if (a == "--help" || a == "-h")
            o.help = true;
        else if (a == "--version")
            o.version = true;
        else
            throw std::invalid_argument("unknown option " + a + " (see --help)");
    }
    if (o.help || o.version) return o;
    if (o.site.empty()) throw std::invalid_argument("--site is needed");
    if (credentials) readCredentials(*credentials, o.broker);
    if (!o.watch.empty() && o.stations.empty())
        throw std::invalid_argument("--watch needs a --station: lamps are followed through a station");
    if (o.feeds.size() > 32) throw std::invalid_argument("at most 32 feeds");
    if (o.spool.empty()) o.spool = "qapi-bridge-" + o.site + ".spool";
    return o;
}

}  // namespace qbridge
