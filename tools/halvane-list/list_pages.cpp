/*
 * Renders the directory's servers as an HTML page and as a JSON array. Every announced value goes
 * through Field, which applies ToUtf8: text that is already valid UTF-8 passes unchanged, anything
 * else is read as Latin-1. Numeric fields are parsed with 0 as the fallback. Links are made only
 * for http and https URLs, and all other text is HTML-escaped. JsonString escapes only quotes,
 * backslashes and control bytes, so values reach it already converted to UTF-8.
 */
#include "halvane-list/list_pages.h"

#include <cstdio>

#include "common/text.h"

namespace halvane {

namespace {

// The length of the UTF-8 sequence at `at`, or 0 when it is not valid.
size_t Utf8Length(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  uint32_t code = 0;
  // A byte below 0x80 is ASCII and always counts as a full sequence of one.
  if (lead < 0x80) return 1;
  // C0 and C1 are excluded because they can only begin overlong two-byte forms. F5 and above would
  // exceed U+10FFFF. Continuation bytes 80–BF fall to the final else and return 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each continuation adds 6 bits, e.g. C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
    code = code << 6 | (next & 0x3F);
  }
  // Two-byte overlongs are already excluded by the lead range. This check catches three- and
  // four-byte ones, surrogates D800–DFFF and values above 10FFFF.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

std::string Field(const TListedServer& server, const std::string& name) {
  const auto it = server.Fields.find(name);
  // A missing field yields an empty string.
  return it == server.Fields.end() ? "" : ToUtf8(it->second);
}

long long Number(const TListedServer& server, const std::string& name) {
  long long value = 0;
  // A missing or unparseable field counts as 0.
  return ParseInt(Field(server, name), value) ? value : 0;
}

// Only web addresses become links.
bool IsWebLink(const std::string& url) {
  const std::string lower = LowerCase(url);
  return lower.starts_with("http://") || lower.starts_with("https://");
}

std::string Linked(const std::string& text, const std::string& url) {
  if (!IsWebLink(url)) return HtmlEscape(text);
  return "<a href=\"" + HtmlEscape(url) + "\" rel=\"nofollow noopener\">" + HtmlEscape(text) +
         "</a>";
}

std::string Duration(long long seconds) {
  // For example, 90061 s gives "1 d 1 h", 3700 s gives "1 h 1 min" and 59 s gives "0 min".
  const long long days = seconds / 86400, hours = seconds / 3600 % 24, minutes = seconds / 60 % 60;
  if (days > 0) return std::to_string(days) + " d " + std::to_string(hours) + " h";
  if (hours > 0) return std::to_string(hours) + " h " + std::to_string(minutes) + " min";
  return std::to_string(minutes) + " min";
}

std::string Version(const TListedServer& server) {
  // Missing parts leave gaps, so a server announcing no version shows "...".
  return Field(server, "server_version_major") + "." + Field(server, "server_version_minor") + "." +
         Field(server, "server_version_release") + "." + Field(server, "server_version_build");
}

}  // namespace

std::string ToUtf8(std::string_view text) {
  bool valid = true;
  // The first pass only checks validity and stops at the first bad sequence.
  for (size_t at = 0; at < text.size() && valid;) {
    const size_t length = Utf8Length(text, at);
    valid = length > 0;
    at += length;
  }
  if (valid) return std::string(text);
  // Once any byte is invalid, the whole text is reread as Latin-1, including parts that were valid
  // UTF-8.
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      // A byte b of 0x80 or above becomes C0 | b >> 6 and then 80 | b & 3F, e.g. 0xE9 gives C3 A9.
      out += static_cast<char>(0xC0 | byte >> 6);
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above are copied unchanged.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string ServerListHtml(const std::vector<TListedServer>& servers) {
  std::string html =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Halvane server list</title>"
      "<style>table{border-collapse:collapse}td,th{padding:2px 8px;text-align:left}"
      "tr:nth-child(even){background:#eee}</style></head><body>\n"
      "<h1>Halvane server list</h1>\n<p>" +
      std::to_string(servers.size()) + (servers.size() == 1 ? " server" : " servers") +
      ", each shown for 10 minutes after its last announcement. "
      "<a href=\"/servers.json\">JSON</a></p>\n"
      "<table>\n<tr><th>Name</th><th>Address</th><th>Players</th><th>Channels</th>"
      "<th>Type</th><th>Password</th><th>Uptime</th><th>Version</th><th>Provider</th>"
      "<th>Country</th><th>Contact</th></tr>\n";
  for (const TListedServer& server : servers) {
    // The password column reads "yes" only for exactly "1". The link text is the name and the link
    // target is server_linkurl.
    html += "<tr><td>" + Linked(Field(server, "server_name"), Field(server, "server_linkurl")) +
            "</td><td>" + HtmlEscape(server.Address) + ":" + std::to_string(server.Port) +
            "</td><td>" + std::to_string(Number(server, "clients_current")) + " / " +
            std::to_string(Number(server, "clients_maximum")) + "</td><td>" +
            std::to_string(Number(server, "channels_current")) + "</td><td>" +
            HtmlEscape(Field(server, "server_type1")) + ", " +
            HtmlEscape(Field(server, "server_type2")) + "</td><td>" +
            (Field(server, "server_password") == "1" ? "yes" : "no") + "</td><td>" +
            Duration(Number(server, "server_uptime")) + "</td><td>" +
            HtmlEscape(Version(server) + " " + Field(server, "server_platform")) + "</td><td>" +
            Linked(Field(server, "server_ispname"), Field(server, "server_isplinkurl")) +
            "</td><td>" + HtmlEscape(Field(server, "server_ispcountry")) + "</td><td>" +
            HtmlEscape(Field(server, "server_adminemail")) + "</td></tr>\n";
  }
  return html + "</table>\n</body></html>\n";
}

std::string ServerListJson(const std::vector<TListedServer>& servers, int64_t now_micros) {
  std::string json = "[";
  for (const TListedServer& server : servers) {
    // After the opening "[" the length is 1, so every entry but the first is preceded by a comma.
    if (json.size() > 1) json += ",";
    json += "\n  {\"address\": " + JsonString(server.Address) +
            ", \"port\": " + std::to_string(server.Port) +
            ", \"name\": " + JsonString(Field(server, "server_name")) +
            ", \"platform\": " + JsonString(Field(server, "server_platform")) +
            ", \"version\": " + JsonString(Version(server)) +
            ", \"uptime\": " + std::to_string(Number(server, "server_uptime")) +
            ", \"password\": " + (Field(server, "server_password") == "1" ? "true" : "false") +
            ", \"type\": " + JsonString(Field(server, "server_type1")) +
            ", \"license\": " + JsonString(Field(server, "server_type2")) +
            ", \"clients\": " + std::to_string(Number(server, "clients_current")) +
            ", \"max_clients\": " + std::to_string(Number(server, "clients_maximum")) +
            ", \"channels\": " + std::to_string(Number(server, "channels_current")) +
            ", \"link_url\": " + JsonString(Field(server, "server_linkurl")) +
            ", \"query_port\": " + std::to_string(Number(server, "server_queryport")) +
            ", \"admin_email\": " + JsonString(Field(server, "server_adminemail")) +
            ", \"isp_name\": " + JsonString(Field(server, "server_ispname")) +
            ", \"isp_link_url\": " + JsonString(Field(server, "server_isplinkurl")) +
            ", \"isp_country\": " + JsonString(Field(server, "server_ispcountry")) +
            ", \"seconds_since_announcement\": " +
            std::to_string((now_micros - server.AnnouncedMicros) / 1'000'000) + "}";
  }
  // An empty list gives "[]" on one line.
  return json + (servers.empty() ? "]\n" : "\n]\n");
}

}  // namespace halvane
