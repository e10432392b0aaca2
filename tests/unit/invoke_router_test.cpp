// The bridge's decoding and routing without a web engine: one relay message
// in, a call at its handler or a refusal out.
#include "platform/invoke_router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform;

namespace {

// The application's "cmd", "late" and "cmd<NUL>x" and the facility's
// "plugin:dialog|message", for window "main" on the front-end origin
// (Local) and on https://other.test (Remote).
acl::CommandAuthority authority()
{
    acl::PermissionList app;
    app.owner = std::string(acl::app_owner_key);
    acl::PermissionList dialog;
    dialog.owner = "dialog";
    for (const char* command : { "cmd", "late" }) {
        acl::Permission permission;
        permission.identifier = std::string("allow-") + command;
        permission.allowed_commands = { command };
        app.permissions[permission.identifier] = permission;
    }
    acl::Permission nul;
    nul.identifier = "allow-nul";
    // The length is given so that the NUL byte is kept. The routing cases then show "cmd\0x"
    // admitted and "cmd\0y" refused, so names are compared in full rather than up to the NUL.
    nul.allowed_commands = { std::string("cmd\0x", 5) };
    app.permissions[nul.identifier] = nul;
    acl::Permission message;
    message.identifier = "allow-message";
    message.allowed_commands = { "message" };
    dialog.permissions[message.identifier] = message;

    acl::Capability capability;
    capability.identifier = "main";
    capability.windows = { "main" };
    capability.local = true;
    capability.remote_urls = { "https://other.test/*" };
    for (const auto& [identifier, permission] : app.permissions)
        capability.permissions.push_back({ app.owner, identifier });
    capability.permissions.push_back({ "dialog", "allow-message" });
    auto resolved = acl::CommandAuthority::resolve({ { app.owner, app }, { "dialog", dialog } }, { capability });
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // returning void.
    EXPECT_TRUE(resolved) << resolved.error();
    return std::move(resolved).value();
}

// Which handler took the call; a refusal leaves the default, Refused.
enum class Went { App, Facility, Refused };

struct Outcome {
    Went went = Went::Refused;
    std::string command;
    InvokePayload payload;
    std::string refusal;
    // Counts calls of the responder, which here only records refusals, so an admitted call should
    // leave it at 0 and a refused one at 1.
    int answers = 0;
};

struct Route {
    std::string message;
    std::string page; // the committed page; empty: none yet
    std::string window = "main";
};

Outcome route(const Route& input)
{
    // Built once on first use and shared by every case, since neither depends on the input.
    static const acl::CommandAuthority table = authority();
    // The front-end URL given to the routes; the application's own pages share its origin.
    static const std::optional<Url> frontend = Url::parse("https://app.test/").value();
    Outcome outcome;
    CommandHandler app = [&outcome](Invoke& invoke) {
        // The ACL admits "late", but returning false reports it as not taken, which the router
        // answers with "Command late not found".
        if (invoke.command == "late")
            return false; // admitted, but the handler does not take it
        outcome.went = Went::App;
        outcome.command = invoke.command;
        outcome.payload = invoke.payload;
        return true;
    };
    FacilityHandlers facilities;
    facilities["plugin:dialog|message"] = [&outcome](Invoke& invoke) {
        outcome.went = Went::Facility;
        outcome.command = invoke.command;
        outcome.payload = invoke.payload;
        return true;
    };
    // Without a committed page this stays nullopt, and the call gets the same ACL refusal as one
    // from a page of another origin.
    std::optional<Url> page;
    if (!input.page.empty())
        page = Url::parse(input.page).value();
    const InvokeSender sender { &page, input.window, input.window };
    const InvokeRoutes routes { &table, &frontend, &app, &facilities };
    // Refusals go through the responder; the callback counts them, keeps the text, and expects
    // every answer to be a rejection.
    route_invoke_message(input.message, sender, routes, WebviewWindow(nullptr),
        InvokeResponder::to_callback([&outcome](bool resolved, std::string text) {
            ++outcome.answers;
            EXPECT_FALSE(resolved);
            outcome.refusal = std::move(text);
        }));
    return outcome;
}

// A relay message is the sender's origin, a newline, then the JSON. A message without the newline
// is an invalid call, as the first refusal case shows.
std::string message(std::string origin, std::string json)
{
    return origin + "\n" + json;
}

const std::string app_origin = "https://app.test";

TEST(InvokeRouter, AnAdmittedCallReachesItsHandlerWithItsPayload)
{
    struct Case {
        Route input;
        Went went;
        std::string command;
        InvokePayload payload;
    };
    // Missing "args" gives an empty object, "args": null gives a null JSON, and "bytes" is base64
    // decoded into a byte vector. For example, "AQL/" is 0, 16, 11, 63 in six-bit groups (000000
    // 010000 001011 111111), which regroup into the bytes 1, 2 and 255.
    const std::vector<Case> cases = {
        { { message(app_origin, R"({"command":"cmd","args":{"a":[1,2]}})"), "https://app.test/" }, Went::App, "cmd",
            nlohmann::json { { "a", { 1, 2 } } } },
        // Every path of the front-end origin is the application's own page.
        { { message(app_origin, R"({"command":"cmd","args":{}})"), "https://app.test/login?x#y" }, Went::App, "cmd",
            nlohmann::json::object() },
        { { message(app_origin, R"({"command":"cmd"})"), "https://app.test/chats/c1" }, Went::App, "cmd",
            nlohmann::json::object() },
        { { message(app_origin, R"({"command":"cmd","args":null})"), "https://app.test/" }, Went::App, "cmd",
            nlohmann::json() },
        { { message(app_origin, R"({"command":"cmd","bytes":"AQL/"})"), "https://app.test/" }, Went::App, "cmd",
            std::vector<uint8_t> { 1, 2, 255 } },
        { { message(app_origin, R"({"command":"cmd","bytes":""})"), "https://app.test/" }, Went::App, "cmd",
            std::vector<uint8_t> {} },
        // A remote page the permissions admit by pattern.
        { { message("https://other.test", R"({"command":"cmd","args":{}})"), "https://other.test/p" }, Went::App, "cmd",
            nlohmann::json::object() },
        { { message(app_origin, R"({"command":"plugin:dialog|message","args":{"message":"hi"}})"),
              "https://app.test/" },
            Went::Facility, "plugin:dialog|message", nlohmann::json { { "message", "hi" } } },
        { { message(app_origin, R"({"command":"cmd\u0000x","args":{}})"), "https://app.test/" }, Went::App,
            std::string("cmd\0x", 5), nlohmann::json::object() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.message + " on " + c.input.page);
        // Each case routes with fresh handlers and a fresh Outcome, so no state carries over.
        Outcome outcome = route(c.input);
        EXPECT_EQ(outcome.went, c.went) << outcome.refusal;
        EXPECT_EQ(outcome.command, c.command);
        EXPECT_EQ(outcome.payload, c.payload);
        // An admitted call is answered by its handler, not through the refusal responder.
        EXPECT_EQ(outcome.answers, 0);
    }
}

TEST(InvokeRouter, WhatDoesNotDecodeOrIsNotAdmittedIsRefusedOnceWithItsText)
{
    const std::string invalid = "invalid call";
    const std::string unreadable = "invalid call: the message is not JSON or nests too deeply";
    auto acl = [](std::string command) { return "Command " + command + " not allowed by ACL"; };
    // The last assertion shows that 130 nested arrays inside "args" are still admitted, while 131
    // are refused with the unreadable text.
    const std::string deep_args = std::string(130, '[') + std::string(130, ']');
    const std::string too_deep = std::string(131, '[') + std::string(131, ']');
    struct Case {
        Route input;
        std::string refusal;
    };
    // Shape faults give "invalid call": no origin line, JSON that is not an object, a missing or
    // non-string command, an unknown key, "args" and "bytes" together, or bytes that are not
    // padded base64 ("AQI" has three characters, "A=QI" pads mid-text). A sender whose origin
    // differs from its committed page's, even by a trailing slash, gets the ACL text.
    const std::vector<Case> cases = {
        { { R"({"command":"cmd"})", "https://app.test/" }, invalid },
        { { message(app_origin, "{"), "https://app.test/" }, unreadable },
        { { message(app_origin, R"({"command":"cmd","args":)" + too_deep + "}"), "https://app.test/" }, unreadable },
        { { message(app_origin, R"(["cmd"])"), "https://app.test/" }, invalid },
        { { message(app_origin, R"({"command":5})"), "https://app.test/" }, invalid },
        { { message(app_origin, R"({"args":{}})"), "https://app.test/" }, invalid },
        { { message(app_origin, R"({"command":"cmd","args":{},"extra":1})"), "https://app.test/" }, invalid },
        { { message(app_origin, R"({"command":"cmd","args":{},"bytes":""})"), "https://app.test/" }, invalid },
        { { message(app_origin, R"({"command":"cmd","bytes":5})"), "https://app.test/" }, invalid },
        { { message(app_origin, R"({"command":"cmd","bytes":"AQI"})"), "https://app.test/" }, invalid },
        { { message(app_origin, R"({"command":"cmd","bytes":"A=QI"})"), "https://app.test/" }, invalid },
        // The sender is not the committed page: a call sent just before a navigation.
        { { message("https://other.test", R"({"command":"cmd"})"), "https://app.test/" }, acl("cmd") },
        { { message(app_origin, R"({"command":"cmd"})"), "https://other.test/" }, acl("cmd") },
        { { message(app_origin + "/", R"({"command":"cmd"})"), "https://app.test/" }, acl("cmd") },
        { { message(app_origin, R"({"command":"cmd"})"), "" }, acl("cmd") },
        // An opaque page's origin matches its "null", and nothing admits it.
        { { message("null", R"({"command":"cmd"})"), "about:blank" }, acl("cmd") },
        { { message("null", R"({"command":"cmd"})"), "data:text/html,x" }, acl("cmd") },
        { { message("https://third.test", R"({"command":"cmd"})"), "https://third.test/" }, acl("cmd") },
        { { message(app_origin, R"({"command":"cmd"})"), "https://app.test/", "other" }, acl("cmd") },
        { { message(app_origin, R"({"command":"nope"})"), "https://app.test/" }, acl("nope") },
        { { message(app_origin, R"({"command":"cmd\u0000y"})"), "https://app.test/" }, acl(std::string("cmd\0y", 5)) },
        { { message(app_origin, R"({"command":"plugin:dialog|open"})"), "https://app.test/" },
            acl("plugin:dialog|open") },
        // Refused before its payload is looked at.
        { { message(app_origin, R"({"command":"nope","bytes":"!"})"), "https://app.test/" }, acl("nope") },
        { { message(app_origin, R"({"command":"late"})"), "https://app.test/" }, "Command late not found" },
    };
    // Every refusal answers exactly once, and neither handler is called.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.message + " on " + c.input.page);
        Outcome outcome = route(c.input);
        EXPECT_EQ(outcome.went, Went::Refused);
        EXPECT_EQ(outcome.answers, 1);
        EXPECT_EQ(outcome.refusal, c.refusal);
    }
    // The arguments may nest as deep as the bound allows.
    EXPECT_EQ(route({ message(app_origin, R"({"command":"cmd","args":)" + deep_args + "}"), "https://app.test/" }).went,
        Went::App);
}

// Half of an emoji (JSON.stringify writes a lone surrogate as an escape)
// arrives as U+FFFD in every string of every command, keys included; pairs
// and everything else stay as they were.
TEST(InvokeRouter, LoneSurrogatesArriveAsTheReplacementCharacter)
{
    struct Case {
        std::string args;
        nlohmann::json payload;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string grin = "\xF0\x9F\x98\x80"; // U+1F600
    const std::vector<Case> cases = {
        { R"({"notice":["c","\ud83d","b"]})", { { "notice", { "c", fffd, "b" } } } },
        { R"({"notice":{"title":"hi \uD83D","body":"\ude00 there"}})",
            { { "notice", { { "title", "hi " + fffd }, { "body", fffd + " there" } } } } },
        { R"({"t":"\ud83d\ude00"})", { { "t", grin } } },
        { R"({"t":"\uD83D\uDE00"})", { { "t", grin } } },
        { R"({"t":"\ude00\ud83d"})", { { "t", fffd + fffd } } },
        { R"({"t":"\ud83d\ud83d\ude00"})", { { "t", fffd + grin } } },
        { R"({"t":"\ud83d\u0041"})", { { "t", fffd + "A" } } },
        { R"({"t":"\ud83d\n"})", { { "t", fffd + "\n" } } },
        { R"({"t":"\ud83d"})", { { "t", fffd } } },
        { R"({"\udbff":1})", { { fffd, 1 } } },
        // An escaped backslash followed by "ud83d" is text, not an escape.
        { R"({"t":"\\ud83d"})", { { "t", "\\ud83d" } } },
        { R"({"t":"\\\ud83d"})", { { "t", "\\" + fffd } } },
        { R"({"t":"\ufffd\u00e9"})", { { "t", fffd + "\xC3\xA9" } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome outcome
            = route({ message(app_origin, R"({"command":"cmd","args":)" + c.args + "}"), "https://app.test/" });
        EXPECT_EQ(outcome.went, Went::App) << outcome.refusal;
        EXPECT_EQ(outcome.payload, InvokePayload(c.payload));
    }
    // The dialog facility's strings too.
    Outcome dialog = route({ message(app_origin, R"({"command":"plugin:dialog|message","args":{"message":"\ud83d"}})"),
        "https://app.test/" });
    EXPECT_EQ(dialog.went, Went::Facility) << dialog.refusal;
    EXPECT_EQ(dialog.payload, InvokePayload(nlohmann::json { { "message", fffd } }));
}

// What is not JSON for another reason stays refused.
TEST(InvokeRouter, TextThatIsNotJsonIsStillRefused)
{
    const std::string unreadable = "invalid call: the message is not JSON or nests too deeply";
    // Each text is malformed apart from any surrogate, so replacing lone surrogate escapes does
    // not make it acceptable. The faults are a cut-off string, an escape that is short, not hex or
    // not a JSON escape, an escape outside a string, a trailing comma, raw bytes that are not
    // UTF-8 (an encoded surrogate included), and a raw newline.
    const std::vector<std::string> calls = {
        R"({"command":"cmd","args":{"t":"\ud83d)", // cut off
        R"({"command":"cmd","args":{"t":"\ud8"}})", // a short escape
        R"({"command":"cmd","args":{"t":"\uZZZZ"}})", // not hex
        R"({"command":"cmd","args":{"t":"\x41"}})", // not a JSON escape
        R"({"command":"cmd","args":{"t":\ud83d}})", // an escape outside a string
        R"({"command":"cmd","args":{"t":"a"},}})",
        "{\"command\":\"cmd\",\"args\":{\"t\":\"\xED\xA0\xBD\"}}", // an encoded surrogate is not UTF-8
        "{\"command\":\"cmd\",\"args\":{\"t\":\"\xFF\"}}",
        "{\"command\":\"cmd\",\"args\":{\"t\":\"a\nb\"}}", // a raw control character
    };
    for (const std::string& call : calls) {
        SCOPED_TRACE(call);
        Outcome outcome = route({ message(app_origin, call), "https://app.test/" });
        EXPECT_EQ(outcome.went, Went::Refused);
        EXPECT_EQ(outcome.answers, 1);
        EXPECT_EQ(outcome.refusal, unreadable);
    }
}

// decode_base64 accepts only the standard alphabet with "=" padding to a multiple of four
// characters. For example, "/+/+" is 63, 62, 63, 62, with bits 111111 111110 111111 111110, which
// regroup into 0xff, 0xef and 0xfe. Missing padding, extra padding, padding before more data,
// blanks, a newline, and the URL-safe "-" and "_" all give nullopt.
TEST(InvokeRouter, Base64IsReadStrictly)
{
    struct Case {
        std::string text;
        std::optional<std::vector<uint8_t>> bytes;
    };
    const std::vector<Case> cases = {
        { "", std::vector<uint8_t> {} },
        { "AA==", std::vector<uint8_t> { 0 } },
        { "AAE=", std::vector<uint8_t> { 0, 1 } },
        { "/+/+", std::vector<uint8_t> { 0xff, 0xef, 0xfe } },
        { "aGVsbG8=", std::vector<uint8_t> { 'h', 'e', 'l', 'l', 'o' } },
        { "AA", std::nullopt },
        { "A===", std::nullopt },
        { "AA=A", std::nullopt },
        { "AA==AA==", std::nullopt },
        { "AA AA==", std::nullopt },
        { "AA-_", std::nullopt },
        { "AAAA\n", std::nullopt },
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode_base64(c.text), c.bytes) << c.text;
}

} // namespace
