// The privileged helper's work. Everything it installs it verified itself,
// from bytes read once into its own memory; every path is walked from "/"
// without following links.
#include "platform/linux/update/swap_helper.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/update/bundle_swap.h"
#include "platform/update/http.h"
#include "platform/update/minisign.h"
#include "platform/update/replace.h"
#include "platform/update/root_only.h"
#include "platform/update/texts.h"
#include "platform/update/tree.h"
#include "platform/version.h"

namespace platform::update {

namespace fs = std::filesystem;

namespace {

// The version and signature lines are short; anything longer is not ours.
constexpr size_t max_header_line = size_t { 16 } * 1024;

std::string_view without_leading_v(std::string_view version)
{
    while (!version.empty() && version.front() == 'v')
        version.remove_prefix(1);
    return version;
}

// The version rule of the update checks: the update must rank above the
// version it replaces, or differ from it where downgrades are allowed.
Result<void> check_version_order(std::string_view announced, const HelperRules& rules)
{
    auto update = SemVer::parse(without_leading_v(announced));
    auto installed = SemVer::parse(rules.version);
    if (!update || !installed)
        return make_error("the update's version is not a valid version: " + std::string(announced));
    auto order = compare_with_build(*update, *installed);
    if (rules.allow_downgrades ? order != 0 : order > 0)
        return {};
    return make_error(
        "the update's version " + std::string(announced) + " does not replace the installed version " + rules.version);
}

Result<std::vector<uint8_t>> read_input(int fd)
{
    std::vector<uint8_t> input;
    const size_t limit = max_helper_input();
    // The program hands over a file in memory: its size is known, and one
    // allocation keeps the helper's peak at one copy.
    struct stat st { };
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<size_t>(st.st_size) <= limit)
        input.reserve(static_cast<size_t>(st.st_size));
    std::vector<uint8_t> buffer(1 << 20);
    while (true) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return make_error("could not read the update from standard input");
        if (n == 0)
            return input;
        if (input.size() + static_cast<size_t>(n) > limit)
            return make_error("the update handed to the swap helper is too large");
        input.insert(input.end(), buffer.begin(), buffer.begin() + n);
    }
}

} // namespace

Result<std::string> helper_input_header(std::string_view version, std::string_view signature)
{
    for (std::string_view line : { version, signature }) {
        if (line.empty() || line.size() > max_header_line || line.find('\n') != std::string_view::npos)
            return make_error("the update's version or signature cannot be handed to the swap helper");
    }
    return std::string(version) + "\n" + std::string(signature) + "\n";
}

Result<HelperInput> parse_helper_input(std::span<const uint8_t> input)
{
    HelperInput parsed;
    size_t at = 0;
    for (std::string* line : { &parsed.version, &parsed.signature }) {
        size_t end = at;
        while (end < input.size() && input[end] != '\n' && end - at <= max_header_line)
            ++end;
        if (end >= input.size() || input[end] != '\n' || end == at)
            return make_error("the swap helper's input is not an update");
        line->assign(input.begin() + static_cast<std::ptrdiff_t>(at), input.begin() + static_cast<std::ptrdiff_t>(end));
        at = end + 1;
    }
    parsed.archive = input.subspan(at);
    return parsed;
}

size_t max_helper_input()
{
    return max_archive_size + 2 * (max_header_line + 1);
}

Result<void> run_swap_helper(const fs::path& bundle, std::span<const uint8_t> input, const HelperRules& rules)
{
    // The downgrade check trusts the announced version only because the
    // signature names it.
    if (!rules.require_signed_version)
        return make_error(std::string(text::helper_needs_signed_version));
    if (auto checked = check_bundle_path(bundle); !checked)
        return checked;
    auto place = open_bundle_root_only(bundle);
    if (!place)
        return make_error(place.error());
    const int parent = place->folder.get();
    const std::string name = bundle.filename().string();
    if (identifier_of_bundle(place->bundle.get()) != rules.identity.identifier)
        return make_error("not a bundle of this application: " + bundle.string());
    // The previous bundle is removed as root once the new one is in place.
    if (auto checked = check_tree_root_only(place->bundle.get(), bundle); !checked)
        return checked;
    struct stat old_stat { };
    if (::fstat(place->bundle.get(), &old_stat) != 0)
        return make_error("not a bundle folder: " + bundle.string());

    auto parsed = parse_helper_input(input);
    if (!parsed)
        return make_error(parsed.error());
    auto comment = verify_minisign(parsed->archive, parsed->signature, rules.pubkey);
    if (!comment)
        return make_error(comment.error());
    if (auto agreed = check_signed_version(*comment, parsed->version); !agreed)
        return agreed;
    if (auto ordered = check_version_order(parsed->version, rules); !ordered)
        return ordered;

    ReplaceOptions options;
    options.identity = rules.identity;
    options.limits = rules.limits;
    options.owner = TreeOwner { old_stat.st_uid, old_stat.st_gid, old_stat.st_mode };
    Replaced replaced = replace_bundle_at(parent, name, bundle, parsed->archive, options);
    if (!replaced.result)
        return make_error(replaced.result.error());
    if (rules.after_exchange)
        rules.after_exchange();
    // Nothing is left for the user's process to put back: the previous
    // bundle goes now, if it is still the one checked above.
    return replaced.result->remove_if_unchanged(FileId { old_stat.st_dev, old_stat.st_ino });
}

Result<void> check_running_helper()
{
    // The link names the path the program was found at; opening it reaches
    // the very file that runs, whatever happened to that path since.
    char target[PATH_MAX + 1] = {};
    ssize_t length = ::readlink("/proc/self/exe", target, PATH_MAX);
    struct stat running { };
    if (length <= 0 || ::stat("/proc/self/exe", &running) != 0)
        return make_error("the swap helper cannot find the program it runs");
    const fs::path path(std::string(target, static_cast<size_t>(length)));
    auto file = open_helper_root_only(path);
    if (!file)
        return make_error(file.error());
    if (file_id_of(file->get()) != FileId { running.st_dev, running.st_ino })
        return make_error("the swap helper that runs is not the file at " + path.string());
    return {};
}

int swap_helper_main(int argc, char** argv, const HelperRules& rules)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bundle-swap <bundle>, with the update on standard input\n");
        return 2;
    }
    Result<void> done = check_running_helper();
    if (done) {
        auto input = read_input(STDIN_FILENO);
        done = input ? run_swap_helper(argv[1], *input, rules) : make_error(input.error());
    }
    if (!done) {
        std::string text = done.error();
        for (char& c : text) {
            if (c == '\n' || c == '\r')
                c = ' ';
        }
        std::fprintf(stderr, "bundle-swap: %s\n", text.c_str());
        return 1;
    }
    return 0;
}

} // namespace platform::update
