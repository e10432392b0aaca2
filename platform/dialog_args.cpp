/*
 * Turns the JSON payload of the "message" command into MessageDialogArgs, stopping at the first
 * key that is missing or malformed. decode_message_dialog_args reads message, title, kind and
 * buttons in that order, so an error names the earliest bad key. Optional keys go through
 * optional_value, which treats a non-object payload, an absent key and null alike, and every error
 * carries the argument_error prefix built from the unprefixed command name.
 */
#include "platform/dialog_args.h"

#include "platform/invoke_args.h"

namespace platform {

namespace {

// The command's name in argument errors: the facility's own, unprefixed.
constexpr std::string_view command = "message";

Error error(std::string_view key, std::string reason)
{
    return make_error(argument_error(key, command, reason));
}

// The value under an optional key; null counts as absent.
const nlohmann::json* optional_value(const InvokePayload& payload, std::string_view key)
{
    // A bytes payload or a non-object JSON payload has no keys, so every optional key reads as
    // absent there.
    const auto* json = std::get_if<nlohmann::json>(&payload);
    if (!json || !json->is_object())
        return nullptr;
    auto found = json->find(key);
    return found == json->end() || found->is_null() ? nullptr : &*found;
}

Result<std::optional<std::string>> optional_string(const InvokePayload& payload, std::string_view key)
{
    const nlohmann::json* value = optional_value(payload, key);
    if (!value)
        return std::optional<std::string>();
    if (!value->is_string())
        return error(key, invalid_type_message(*value, "a string"));
    return std::optional<std::string>(value->get<std::string>());
}

Result<MessageKind> read_kind(const InvokePayload& payload)
{
    auto text = optional_string(payload, "kind");
    if (!text)
        return make_error(text.error());
    // An absent or null kind means Info; matching is case-sensitive, so "Info" is an unknown
    // variant.
    if (!*text || **text == "info")
        return MessageKind::Info;
    if (**text == "warning")
        return MessageKind::Warning;
    if (**text == "error")
        return MessageKind::Error;
    return error("kind", unknown_variant_message(**text, { "info", "warning", "error" }));
}

Result<void> read_buttons(const InvokePayload& payload, MessageDialogArgs& args)
{
    static constexpr std::string_view key = "buttons";
    const nlohmann::json* value = optional_value(payload, key);
    if (!value)
        return {};
    const std::initializer_list<std::string_view> variants
        = { "Ok", "OkCancel", "YesNo", "OkCustom", "OkCancelCustom" };
    // A bare string can only name a set without labels; "OkCustom" or "OkCancelCustom" given as a
    // string falls to the unknown-variant error.
    if (value->is_string()) {
        const auto& name = value->get_ref<const std::string&>();
        if (name == "Ok") {
            args.buttons.set = MessageButtons::Set::Ok;
        } else if (name == "OkCancel") {
            args.buttons.set = MessageButtons::Set::OkCancel;
        } else if (name == "YesNo") {
            args.buttons.set = MessageButtons::Set::YesNo;
            // Only YesNo changes the answer words; Ok and OkCancel keep the defaults "Ok" and
            // "Cancel".
            args.affirmative_answer = "Yes";
            args.other_answer = "No";
        } else {
            return error(key, unknown_variant_message(name, variants));
        }
        return {};
    }
    // The labelled forms are single-key objects such as {"OkCustom": "Send"}; any other shape,
    // including an object with two keys, is a type error.
    if (!value->is_object() || value->size() != 1)
        return error(key, invalid_type_message(*value, "a button set"));
    const std::string& name = value->begin().key();
    const nlohmann::json& labels = value->begin().value();
    if (name == "OkCustom") {
        if (!labels.is_string())
            return error(key, invalid_type_message(labels, "a string"));
        // OkCustom has no cancel button, so other_answer keeps its default "Cancel".
        args.buttons = { MessageButtons::Set::OkCustom, labels.get<std::string>(), {} };
        args.affirmative_answer = args.buttons.ok_label;
        return {};
    }
    if (name == "OkCancelCustom") {
        // Checked in order: an array, then exactly two elements, then each a string;
        // {"OkCancelCustom": ["Send", "Discard"]} answers "Send" or "Discard".
        if (!labels.is_array())
            return error(key, invalid_type_message(labels, "a tuple of size 2"));
        if (labels.size() != 2)
            return error(key, invalid_length_message(labels.size(), "a tuple of size 2"));
        for (const auto& label : labels) {
            if (!label.is_string())
                return error(key, invalid_type_message(label, "a string"));
        }
        args.buttons
            = { MessageButtons::Set::OkCancelCustom, labels[0].get<std::string>(), labels[1].get<std::string>() };
        args.affirmative_answer = args.buttons.ok_label;
        args.other_answer = args.buttons.cancel_label;
        return {};
    }
    return error(key, unknown_variant_message(name, variants));
}

} // namespace

Result<MessageDialogArgs> decode_message_dialog_args(const InvokePayload& payload)
{
    MessageDialogArgs args;
    // Unlike the optional keys, a present null is returned here and then fails the string check.
    auto message = argument_value(payload, command, "message");
    if (!message)
        return make_error(message.error());
    if (!(*message)->is_string())
        return error("message", invalid_type_message(**message, "a string"));
    args.message = (*message)->get<std::string>();

    auto title = optional_string(payload, "title");
    if (!title)
        return make_error(title.error());
    args.title = std::move(*title);
    auto kind = read_kind(payload);
    if (!kind)
        return make_error(kind.error());
    args.kind = *kind;
    // read_buttons fills args in place; on failure args is dropped, so a partly filled set never
    // reaches the caller.
    if (auto buttons = read_buttons(payload, args); !buttons)
        return make_error(buttons.error());
    return args;
}

} // namespace platform
