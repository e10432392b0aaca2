// The message-dialog facility's arguments, decoded with the bridge's
// argument decoder and its texts.
#include "platform/dialog_args.h"

#include <gtest/gtest.h>

using namespace platform;
using nlohmann::json;

namespace {

// Builds the decoder's full refusal text: the offending key, the command name message, then the
// reason the value was refused.
std::string error(const std::string& key, const std::string& reason)
{
    return "invalid args `" + key + "` for command `message`: " + reason;
}

TEST(MessageDialogArgs, DecodesWhatThePageSends)
{
    // One expected decode: the button set, its custom labels, and the two answer texts reported
    // for the affirmative and the other button.
    struct Case {
        json args;
        MessageKind kind;
        MessageButtons::Set set;
        std::string ok_label, cancel_label, yes, no;
        std::optional<std::string> title;
    };
    // Without buttons the set is Ok, answering Ok or Cancel. Without kind the kind is Info, and
    // without title there is no title. A single custom label becomes the affirmative answer while
    // the other answer stays Cancel. The two-label form supplies both answers.
    const std::vector<Case> cases = {
        { { { "message", "hi" } }, MessageKind::Info, MessageButtons::Set::Ok, "", "", "Ok", "Cancel", std::nullopt },
        { { { "message", "hi" }, { "buttons", "OkCancel" } }, MessageKind::Info, MessageButtons::Set::OkCancel, "", "",
            "Ok", "Cancel", std::nullopt },
        { { { "message", "hi" }, { "buttons", "YesNo" }, { "kind", "warning" } }, MessageKind::Warning,
            MessageButtons::Set::YesNo, "", "", "Yes", "No", std::nullopt },
        { { { "message", "hi" }, { "buttons", { { "OkCustom", "Go" } } }, { "kind", "error" } }, MessageKind::Error,
            MessageButtons::Set::OkCustom, "Go", "", "Go", "Cancel", std::nullopt },
        { { { "message", "hi" }, { "buttons", { { "OkCancelCustom", { "네", "아니요" } } } }, { "title", "T" } },
            MessageKind::Info, MessageButtons::Set::OkCancelCustom, "네", "아니요", "네", "아니요", "T" },
        // Optional keys may be null; keys the facility does not read are left alone.
        { { { "message", "" }, { "buttons", nullptr }, { "kind", nullptr }, { "title", nullptr }, { "x", 1 } },
            MessageKind::Info, MessageButtons::Set::Ok, "", "", "Ok", "Cancel", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto args = decode_message_dialog_args(c.args);
        // ASSERT ends this case before the dereferences below when decoding fails, printing the
        // decoder's own text.
        ASSERT_TRUE(args) << args.error();
        // The message is compared with the JSON value itself, so the empty message in the last
        // case must decode, not be refused.
        EXPECT_EQ(args->message, c.args["message"]);
        EXPECT_EQ(args->kind, c.kind);
        EXPECT_EQ(args->buttons.set, c.set);
        EXPECT_EQ(args->buttons.ok_label, c.ok_label);
        EXPECT_EQ(args->buttons.cancel_label, c.cancel_label);
        EXPECT_EQ(args->affirmative_answer, c.yes);
        EXPECT_EQ(args->other_answer, c.no);
        EXPECT_EQ(args->title, c.title);
    }
}

TEST(MessageDialogArgs, RefusesWhatDoesNotDecodeWithTheDecodersTexts)
{
    // Every unknown button set, whether a bare string or a one-key map, is refused with this same
    // list of variants.
    const std::string buttons_variants = "expected one of `Ok`, `OkCancel`, `YesNo`, `OkCustom`, `OkCancelCustom`";
    struct Case {
        InvokePayload payload;
        std::string text;
    };
    // Each refusal names the first key that fails. A bytes payload and a non-object JSON value
    // both fail at message, the one required key. Variant names are matched case-sensitively, so
    // Info and ok are refused. A map with zero or two keys is not a button set. A cancel pair must
    // be an array of exactly two strings.
    const std::vector<Case> cases = {
        { std::vector<uint8_t> { 1 },
            error(
                "message", "command message expected a value for key message but the IPC call used a bytes payload") },
        { json::object(), error("message", "command message missing required key message") },
        { json::array({ "hi" }), error("message", "command message missing required key message") },
        { json { { "message", 5 } }, error("message", "invalid type: integer `5`, expected a string") },
        { json { { "message", nullptr } }, error("message", "invalid type: null, expected a string") },
        { json { { "message", "m" }, { "title", true } },
            error("title", "invalid type: boolean `true`, expected a string") },
        { json { { "message", "m" }, { "kind", "fatal" } },
            error("kind", "unknown variant `fatal`, expected one of `info`, `warning`, `error`") },
        { json { { "message", "m" }, { "kind", "Info" } },
            error("kind", "unknown variant `Info`, expected one of `info`, `warning`, `error`") },
        { json { { "message", "m" }, { "buttons", "ok" } },
            error("buttons", "unknown variant `ok`, " + buttons_variants) },
        { json { { "message", "m" }, { "buttons", { { "Maybe", "x" } } } },
            error("buttons", "unknown variant `Maybe`, " + buttons_variants) },
        { json { { "message", "m" }, { "buttons", 1 } },
            error("buttons", "invalid type: integer `1`, expected a button set") },
        { json { { "message", "m" }, { "buttons", json::object() } },
            error("buttons", "invalid type: map, expected a button set") },
        { json { { "message", "m" }, { "buttons", { { "OkCustom", "a" }, { "YesNo", "b" } } } },
            error("buttons", "invalid type: map, expected a button set") },
        { json { { "message", "m" }, { "buttons", { { "OkCustom", 1 } } } },
            error("buttons", "invalid type: integer `1`, expected a string") },
        { json { { "message", "m" }, { "buttons", { { "OkCancelCustom", "a" } } } },
            error("buttons", "invalid type: string \"a\", expected a tuple of size 2") },
        { json { { "message", "m" }, { "buttons", { { "OkCancelCustom", { "a" } } } } },
            error("buttons", "invalid length 1, expected a tuple of size 2") },
        { json { { "message", "m" }, { "buttons", { { "OkCancelCustom", { "a", 2 } } } } },
            error("buttons", "invalid type: integer `2`, expected a string") },
    };
    // Every payload must be refused, with an error text equal to the decoder's to the character.
    for (const Case& c : cases) {
        auto args = decode_message_dialog_args(c.payload);
        ASSERT_FALSE(args) << c.text;
        EXPECT_EQ(args.error(), c.text);
    }
}

} // namespace
