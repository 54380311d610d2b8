#include "support/host_shell_fixture.hpp"

namespace lorvanel::testing {

std::filesystem::path host_shell_fixture() {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" /
           "host-shell.html";
}

std::string host_shell_fixture_url(std::string_view query) {
    std::string url = "file://" + host_shell_fixture().lexically_normal().string();
    if (!query.empty()) url.append("?").append(query);
    return url;
}

}  // namespace lorvanel::testing
