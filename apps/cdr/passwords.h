// Passwords kept out of every line the collector writes: in a PostgreSQL
// URL's user info (postgresql://user:PASSWORD@host), in its query
// (?password=PASSWORD, the key percent-encoded or not), and in a libpq
// key=value string (password=PASSWORD, password = 'quoted \' value').
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qcdr {

// `text` with each password it holds, in any of those forms, as "***";
// `found`, when given, gets each password as it stood.
std::string hidePasswords(std::string_view text, std::vector<std::string> *found = nullptr);
// `text` with every occurrence of each of `secrets` as "***".
std::string withoutSecrets(std::string text, const std::vector<std::string> &secrets);

}  // namespace qcdr
