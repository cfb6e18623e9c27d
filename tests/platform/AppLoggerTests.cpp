/*
 * Checks the exact bytes the logger writes to a fallback descriptor when its journal path is one
 * meant not to exist. Each case builds a pipe, hands its write end to a fresh logger, logs one
 * message, then drains the read end and compares it with the full expected line.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/AppLogger.h"

namespace quorvel {
namespace {

// Collects what the logger writes to its fallback fd.
class FallbackCapture {
  public:
    FallbackCapture() {
        if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
            ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        }
    }
    ~FallbackCapture() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int fd() const { return fds_[1]; }
    std::string text() {
        std::string out;
        char buffer[4096];
        ssize_t n = 0;
        // The write end is still open here, so a blocking read would hang once the pipe is empty.
        // With O_NONBLOCK that read returns -1 instead and ends the loop.
        while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

  private:
    int fds_[2] = {-1, -1};
};

std::string expectedLine(const std::string& level, const std::string& text) {
    return "orbenu[" + std::to_string(::getpid()) + "] com.quorvel.app/general " + level + ": " +
           text + "\n";
}

constexpr const char* kNoJournal = "/nonexistent/orbenu-test/journal/socket";

struct LineCase {
    const char* name;
    bool isError;
    std::string message;
    std::string expectedText;
};

class AppLoggerFallback : public ::testing::TestWithParam<LineCase> {};

TEST_P(AppLoggerFallback, WritesOneLinePerRecordWithoutAJournal) {
    const LineCase& c = GetParam();
    // Declared before the logger so that it is destroyed after it, keeping the descriptor open for
    // the logger's whole life.
    FallbackCapture capture;
    AppLogger logger(kNoJournal, capture.fd());
    if (c.isError) {
        logger.error(c.message);
    } else {
        logger.info(c.message);
    }
    EXPECT_EQ(capture.text(), expectedLine(c.isError ? "error" : "info", c.expectedText));
}

// Line breaks must come out as the two characters \n or \r, other control bytes as \x plus two hex
// digits, while the UTF-8 in "läuft" passes unchanged. The explicit length 9 keeps the embedded
// NUL and the c after it; without it the string would end after 7 bytes.
INSTANTIATE_TEST_SUITE_P(
    Records, AppLoggerFallback,
    ::testing::Values(LineCase{"Error", true, "WorkTrackingService Tick-Fehler: decodingFailed",
                               "WorkTrackingService Tick-Fehler: decodingFailed"},
                      LineCase{"Info", false, "SleepMonitor: läuft", "SleepMonitor: läuft"},
                      LineCase{"MultiLineStaysOneUnredactedLine", true,
                               "Fehler: first\nsecond\r\nthird",
                               "Fehler: first\\nsecond\\r\\nthird"},
                      LineCase{"ControlCharactersAreEscaped", true, std::string("a\x1b[31mb\0c", 9),
                               "a\\x1b[31mb\\x00c"},
                      LineCase{"Empty", false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
