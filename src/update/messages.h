// The update subsystem's own texts, used verbatim. "{}" marks where a value
// goes (see fill).
#pragma once

#include <string>
#include <string_view>

namespace quillaberg::messages {

inline constexpr const char* update_dialog_title = "업데이트";
inline constexpr const char* install_prompt = "새 버전이 나왔습니다({}). 지금 설치하고 다시 시작할까요?";
inline constexpr const char* install_label = "설치";
inline constexpr const char* later_label = "나중에";

inline constexpr const char* build_does_not_check = "이 빌드는 업데이트를 확인하지 않습니다.";
inline constexpr const char* up_to_date = "최신 버전({})입니다.";
inline constexpr const char* installing_now = "새 버전({})을 설치하고 있습니다.";
inline constexpr const char* check_failed_dialog = "업데이트를 확인하지 못했습니다.\n{}";
inline constexpr const char* install_failed_dialog = "업데이트를 설치하지 못했습니다.\n{}";

inline constexpr const char* already_installing = "이미 업데이트를 설치하고 있습니다.";
inline constexpr const char* nothing_to_install = "설치할 새 버전이 없습니다. 먼저 업데이트를 확인하세요.";
inline constexpr const char* no_stored_update = "받아 둔 업데이트가 없습니다. 다시 확인하세요.";
// The new version was installed but never became the running instance.
inline constexpr const char* new_version_did_not_start = "새 버전이 시작되지 않았습니다: {}";

// Standard-error lines; the error's display text follows.
inline constexpr const char* check_failed_line = "업데이트 확인 실패: ";
inline constexpr const char* install_failed_line = "업데이트 설치 실패: ";

// `text` with its one "{}" replaced by `value`.
inline std::string fill(std::string_view text, std::string_view value)
{
    auto at = text.find("{}");
    if (at == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size() + value.size());
    out.append(text.substr(0, at)).append(value).append(text.substr(at + 2));
    return out;
}

} // namespace quillaberg::messages
