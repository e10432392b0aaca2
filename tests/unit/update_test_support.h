// Helpers for the update facility's tests: temporary folders, running the
// real tools (minisign, openssl, python tarfile) and reading files back.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace update_test {

namespace fs = std::filesystem;

inline const fs::path support_dir = fs::path(QUILLABERG_SOURCE_DIR) / "tests" / "support";

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "update-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        for (auto it = fs::recursive_directory_iterator(m_path, ignored); it != fs::recursive_directory_iterator();
             it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(m_path, ignored);
    }
    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

inline std::string quote(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Runs a shell command; fails the test when it fails. Returns its output.
inline std::string run(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "could not run " << command;
        return output;
    }
    std::array<char, 4096> buffer;
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << command << "\n" << output;
    return output;
}

inline std::vector<uint8_t> read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::string read_text(const fs::path& path)
{
    auto bytes = read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

inline void write_text(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string base64_of(const fs::path& path)
{
    std::string out = run("base64 -w0 " + quote(path.string()));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// A minisign key pair made by the real minisign command, without password.
struct MinisignKey {
    fs::path public_file;
    fs::path secret_file;
    std::string pubkey_base64() const { return base64_of(public_file); }
};

inline MinisignKey make_minisign_key(const fs::path& dir, const std::string& name)
{
    MinisignKey key { dir / (name + ".pub"), dir / (name + ".key") };
    run("minisign -G -W -f -p " + quote(key.public_file) + " -s " + quote(key.secret_file));
    return key;
}

enum class SignatureKind { Prehashed, Legacy };

// Signs `file` with minisign and returns the base64 text of the .minisig.
inline std::string minisign_sign(const MinisignKey& key, const fs::path& file, const std::string& trusted_comment,
    SignatureKind kind = SignatureKind::Prehashed)
{
    fs::path signature = file.string() + ".minisig";
    fs::remove(signature);
    run("minisign -S " + std::string(kind == SignatureKind::Legacy ? "-l " : "") + "-s " + quote(key.secret_file)
        + " -m " + quote(file) + " -x " + quote(signature) + " -t " + quote(trusted_comment));
    return base64_of(signature);
}

// Writes an archive with python's tarfile from a list of entries
// (tests/support/make_tar.py describes them).
inline void make_tar(const fs::path& output, const nlohmann::json& entries, bool gzip = true)
{
    fs::path spec = output.string() + ".json";
    write_text(spec, entries.dump());
    run("/usr/bin/python3 " + quote((support_dir / "make_tar.py").string()) + " " + quote(output.string()) + " "
        + quote(spec.string()) + (gzip ? "" : " --plain"));
    fs::remove(spec);
}

// A bundle's Contents/Info.plist that names `identifier`.
inline std::string info_plist(const std::string& identifier)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "  <key>CFBundleExecutable</key>\n  <string>quill</string>\n"
           "  <key>CFBundleIdentifier</key>\n  <string>"
        + identifier + "</string>\n</dict>\n</plist>\n";
}

// Every entry below `root`: relative path → kind, mode and content (or link
// target), for comparing trees.
inline std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st { };
        ::lstat(it->path().c_str(), &st);
        std::string rel = it->path().lexically_relative(root).string();
        std::ostringstream line;
        line << std::oct << (st.st_mode & 07777) << " ";
        if (S_ISLNK(st.st_mode))
            line << "link " << fs::read_symlink(it->path()).string();
        else if (S_ISDIR(st.st_mode))
            line << "dir";
        else
            line << "file " << read_text(it->path());
        out[rel] = line.str();
    }
    return out;
}

inline std::vector<std::string> names_in(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace update_test
