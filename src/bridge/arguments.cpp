/*
 * Decodes the page's `notice` argument into a Notice, either from a JSON object or from a
 * three-element array, and reads the boolean `enabled`. read_notice takes the raw value out of the
 * call's payload, and decode_notice chooses the object or array decoder by the value's type. A
 * decoder failure is then wrapped in the argument error that names `notice` and the command, while
 * read_enabled leaves all of its work to the platform's boolean reader.
 */
#include "src/bridge/arguments.h"

#include "platform/invoke_args.h"

namespace quillaberg {

namespace {

// The keys are compared byte for byte, and the expected_* texts become the description of what was
// wanted in the decoder's error messages.
constexpr std::string_view conversation_id_field = "conversationId";
constexpr std::string_view title_field = "title";
constexpr std::string_view body_field = "body";
constexpr std::string_view expected_string = "a string";
constexpr std::string_view expected_notice = "struct Notice";
constexpr std::string_view expected_three_elements = "struct Notice with 3 elements";
constexpr std::string_view expected_fewer_elements = "fewer elements in array";

// Each member is checked and stored as the loop meets it, so the first bad member in key order
// decides the error. Missing fields are judged only after the loop. For example,
// {"body":"b","extra":"e"} reports the unknown key "extra", not the missing conversationId.
platform::Result<Notice> decode_notice_object(const nlohmann::json& object)
{
    Notice notice;
    bool has_conversation_id = false;
    bool has_title = false;
    bool has_body = false;
    // nlohmann::json keeps object members sorted by key, byte by byte, which
    // is the order in which they are examined.
    for (const auto& [key, value] : object.items()) {
        // This points at the Notice member that the key names, so one type check and one store
        // serve all three keys.
        std::string* target = nullptr;
        if (key == conversation_id_field) {
            target = &notice.conversation_id;
            has_conversation_id = true;
        } else if (key == title_field) {
            target = &notice.title;
            has_title = true;
        } else if (key == body_field) {
            target = &notice.body;
            has_body = true;
        } else {
            // An unknown key stops decoding at once, before any missing-field check can run.
            return platform::make_error(
                platform::unknown_field_message(key, { conversation_id_field, title_field, body_field }));
        }
        if (!value.is_string())
            return platform::make_error(platform::invalid_type_message(value, expected_string));
        *target = value.get<std::string>();
    }
    if (!has_conversation_id)
        return platform::make_error(platform::missing_field_message(conversation_id_field));
    if (!has_title)
        return platform::make_error(platform::missing_field_message(title_field));
    if (!has_body)
        return platform::make_error(platform::missing_field_message(body_field));
    return notice;
}

// Elements up to the third are type-checked before the length is. So [1] reports a wrong type,
// ["a"] reports a length of 1 against three elements, and ["a","b","c",5] reports a length of 4
// against fewer elements, because the fourth element is never examined.
platform::Result<Notice> decode_notice_array(const nlohmann::json& array)
{
    Notice notice;
    std::string* fields[] = { &notice.conversation_id, &notice.title, &notice.body };
    const size_t length = array.size();
    for (size_t i = 0; i < 3 && i < length; ++i) {
        const nlohmann::json& element = array[i];
        if (!element.is_string())
            return platform::make_error(platform::invalid_type_message(element, expected_string));
        *fields[i] = element.get<std::string>();
    }
    if (length < 3)
        return platform::make_error(platform::invalid_length_message(length, expected_three_elements));
    if (length > 3)
        return platform::make_error(platform::invalid_length_message(length, expected_fewer_elements));
    return notice;
}

} // namespace

platform::Result<Notice> decode_notice(const nlohmann::json& value)
{
    if (value.is_object())
        return decode_notice_object(value);
    if (value.is_array())
        return decode_notice_array(value);
    // A value that is neither an object nor an array, such as a string, a number or null, fails
    // with the wrong-type message asking for struct Notice.
    return platform::make_error(platform::invalid_type_message(value, expected_notice));
}

platform::Result<Notice> read_notice(const platform::InvokePayload& payload, std::string_view command)
{
    auto value = platform::argument_value(payload, command, notice_key);
    // The payload reader's own failure reaches the page as it is, without a second wrapping.
    if (!value)
        return platform::make_error(value.error());
    auto notice = decode_notice(**value);
    if (!notice)
        return platform::make_error(platform::argument_error(notice_key, command, notice.error()));
    return notice;
}

platform::Result<bool> read_enabled(const platform::InvokePayload& payload, std::string_view command)
{
    return platform::bool_argument(payload, command, enabled_key);
}

} // namespace quillaberg
