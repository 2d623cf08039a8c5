// Linked only into test builds of the service libraries: a host test answers the library's
// message boxes. With DL_TEST_BOX_ANSWER set (the answer's number as hosts know it: 6 Yes, 7 No)
// every box gets that answer; without it the box gets its default answer, as from the shipped
// library. Every box goes to the file DL_TEST_BOX_LOG names ("text -> answer" a line), so that a
// test can count the questions; without that file to stderr, as the shipped library logs it.
#include <cstdio>
#include <cstdlib>

#include "platform/ui.h"

namespace {

int Answer(const dl::platform::MessageBoxRequest& r) {
    const char* given = std::getenv("DL_TEST_BOX_ANSWER");
    const int answer = given && *given ? std::atoi(given) : r.defaultAnswer;
    if (const char* log = std::getenv("DL_TEST_BOX_LOG"); log && *log) {
        if (std::FILE* f = std::fopen(log, "ab")) {
            std::fprintf(f, "%s -> %d\n", r.text.c_str(), answer);
            std::fclose(f);
        }
    } else {
        std::fprintf(stderr, "[message box] %s: %s -> %d\n", r.caption.c_str(), r.text.c_str(), answer);
    }
    return answer;
}

struct AnswersWhileLoaded {
    AnswersWhileLoaded() { dl::platform::SetMessageBoxHandler(&Answer); }
    ~AnswersWhileLoaded() { dl::platform::SetMessageBoxHandler({}); }
};

AnswersWhileLoaded g_answers;

}  // namespace
