#pragma once
// The body of an "application/x-www-form-urlencoded" request.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvane {

using TFormFields = std::vector<std::pair<std::string, std::string>>;

// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~")
// as "%" and two upper-case hex digits; a blank becomes "%20".
std::string PercentEncode(std::string_view text);

// "name=value" pairs in the given order, joined by "&", each value
// percent-encoded. Names are sent as they are.
std::string EncodeForm(const TFormFields& fields);

}  // namespace halvane
