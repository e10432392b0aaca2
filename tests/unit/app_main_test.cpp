// The context thread of start-up: its failure lines and the exit status.
#include "src/main/app_main.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace {

using quillaberg::AppContext;

// What start-up does with the outcome: go on, or end with the failure status.
int start_with(const std::function<AppContext()>& generate, size_t stack_size)
{
    // Mirrors start-up: an empty result becomes start_failure_status, and the death test below
    // expects each failure to end with exit code 101.
    return quillaberg::create_context_on_thread(generate, stack_size) ? 0 : quillaberg::start_failure_status;
}

TEST(ContextThread, MakesTheContextOnAThreadOfItsOwn)
{
    auto context = quillaberg::create_context_on_thread(
        [] { return quillaberg::generate_context({}); }, quillaberg::context_thread_stack);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->config.identity.product_name, "Quillaberg");
    // 8388608 bytes is 8 × 1024 × 1024, the 8MiB that the thread-creation failure line names.
    EXPECT_EQ(quillaberg::context_thread_stack, 8388608u);
}

TEST(ContextThread, FailuresEndStartUpWithTheirLine)
{
    struct Case {
        const char* name;
        std::function<AppContext()> generate;
        size_t stack;
        const char* line;
    };
    // A thrown std::exception contributes its what() text, while a thrown non-exception (the int
    // 5) is reported as unknown failure. SIZE_MAX / 2 asks for a stack too large for any thread,
    // so creating the thread itself fails.
    const std::vector<Case> cases = {
        { "a failure with a text", []() -> AppContext { throw std::runtime_error("out of memory"); },
            quillaberg::context_thread_stack, "^앱 설정을 만들지 못했다: out of memory\n$" },
        { "a failure without a text", []() -> AppContext { throw 5; }, quillaberg::context_thread_stack,
            "^앱 설정을 만들지 못했다: unknown failure\n$" },
        { "a thread that cannot start", [] { return AppContext(); }, SIZE_MAX / 2,
            "^unable to create thread with 8MiB stack: .+\n$" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT_EXIT runs each case in a child process, so std::exit does not end the test
        // binary. The ^ and $ anchors make the regex cover the whole stderr output, including
        // exactly one trailing newline.
        EXPECT_EXIT(std::exit(start_with(c.generate, c.stack)), testing::ExitedWithCode(101), c.line);
    }
}

} // namespace
