// The one exit path: each kind of failure has its status, the manual and --help list the
// statuses the table gives, and the Reporter prints every line and keeps the gravest status.

#include "exit_status.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_line.h"
#include "reporter.h"

namespace filterhost::test {
namespace {

std::set<int> TableStatuses() {
    std::set<int> statuses = {kExitSuccess};
    for (const ExitStatusRow& row : ExitStatusTable()) {
        statuses.insert(row.status);
    }
    return statuses;
}

std::string Listed(const std::set<int>& statuses) {
    std::string text;
    for (int status : statuses) {
        if (!text.empty()) {
            text += ' ';
        }
        text += std::to_string(status);
    }
    return text;
}

// The statuses users rely on: 2 when nothing ran because the command line was wrong, 1 for
// anything that failed once work began.
TEST(ExitStatus, UsageIsTwoAndEveryOtherFailureOne) {
    for (const ExitStatusRow& row : ExitStatusTable()) {
        EXPECT_EQ(ExitStatusFor(row.kind), row.kind == ErrorKind::kUsage ? 2 : 1)
            << ErrorKindName(row.kind);
    }
    EXPECT_EQ(ExitStatusTable().size(), static_cast<std::size_t>(ErrorKind::kResources) + 1);
}

// The manual's EXIT STATUS lists every status the table gives, and no other below 128 (those
// above are the shell's 128 + the signal's number).
TEST(ExitStatus, TheManualListsTheStatusesOfTheTable) {
    std::ifstream file(FILTERHOST_MANUAL_SOURCE);
    ASSERT_TRUE(file) << "cannot read " << FILTERHOST_MANUAL_SOURCE;
    std::stringstream text;
    text << file.rdbuf();
    const std::string manual = text.str();
    const std::size_t start = manual.find("\n# EXIT STATUS\n");
    ASSERT_NE(start, std::string::npos) << "no EXIT STATUS in " << FILTERHOST_MANUAL_SOURCE;
    const std::size_t end = manual.find("\n# ", start + 1);
    const std::string section = manual.substr(start, end - start);

    // Each status opens a line in bold: "*1*", or "*129*, *130*, *143*".
    std::set<int> listed;
    const std::regex heading(R"(\n(\*[0-9]+\*(, \*[0-9]+\*)*)\n)");
    const std::regex number("[0-9]+");
    for (auto line = std::sregex_iterator(section.begin(), section.end(), heading);
         line != std::sregex_iterator(); ++line) {
        const std::string numbers = (*line)[1];
        for (auto n = std::sregex_iterator(numbers.begin(), numbers.end(), number);
             n != std::sregex_iterator(); ++n) {
            if (const int status = std::stoi(n->str()); status < 128) {
                listed.insert(status);
            }
        }
    }
    EXPECT_EQ(Listed(listed), Listed(TableStatuses())) << "manual, then table";
}

// --help's closing paragraph names each status too.
TEST(ExitStatus, HelpNamesTheStatusesOfTheTable) {
    const std::string help = UsageText();
    const std::size_t start = help.find("Exit status:");
    ASSERT_NE(start, std::string::npos);
    std::string paragraph = help.substr(start);
    for (char& c : paragraph) {
        c = c == '\n' ? ' ' : c;
    }
    for (int status : TableStatuses()) {
        const std::string word = ' ' + std::to_string(status) + ' ';
        EXPECT_NE(paragraph.find(word), std::string::npos) << status << " is not in: " << paragraph;
    }
}

// What a Reporter wrote to its file.
class Captured {
  public:
    Captured() : file_(std::tmpfile()) {}
    ~Captured() { std::fclose(file_); }
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    std::FILE* file() { return file_; }
    std::string Text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        for (int c; (c = std::fgetc(file_)) != EOF;) {
            text += static_cast<char>(c);
        }
        return text;
    }

  private:
    std::FILE* file_;
};

TEST(Reporter, PrintsEachLineAndKeepsTheGravestStatus) {
    Captured out;
    ASSERT_NE(out.file(), nullptr);
    Reporter reporter(out.file());
    EXPECT_EQ(reporter.exit_status(), kExitSuccess);
    reporter.Note("in.jpg", "dropped the damaged EXIF block");
    EXPECT_EQ(reporter.exit_status(), kExitSuccess) << "a note is no failure";
    reporter.Fail("out.png", {"cannot write: No space left on device", ErrorKind::kWrite});
    EXPECT_EQ(reporter.exit_status(), 1);
    reporter.Fail("-o x%: % must be followed by s or %", ErrorKind::kUsage);
    EXPECT_EQ(reporter.exit_status(), 2);
    reporter.Fail("", {"No such file or directory", ErrorKind::kRead});
    EXPECT_EQ(reporter.exit_status(), 2) << "a lesser failure after a graver one";
    reporter.Fail("out of memory", ErrorKind::kResources);
    reporter.Say("1 of 2 pictures failed");
    EXPECT_EQ(out.Text(),
              "filterhost: in.jpg: dropped the damaged EXIF block\n"
              "filterhost: out.png: cannot write: No space left on device\n"
              "filterhost: -o x%: % must be followed by s or % (see filterhost --help)\n"
              "filterhost: : No such file or directory\n"
              "filterhost: out of memory\n"
              "filterhost: 1 of 2 pictures failed\n");
}

// Lines from several threads come out whole, each after the progress line is cleared.
TEST(Reporter, LinesFromThreadsStayWholeBesideTheProgressLine) {
    Captured out;
    ASSERT_NE(out.file(), nullptr);
    constexpr int kThreads = 4;
    constexpr int kLines = 50;
    {
        Reporter reporter(out.file());
        reporter.ShowProgress(kThreads * kLines);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&reporter, t] {
                for (int i = 0; i < kLines; ++i) {
                    reporter.Fail("picture-" + std::to_string(t) + "-" + std::to_string(i),
                                  {"damaged", ErrorKind::kDecode});
                    reporter.PictureDone(1000);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(reporter.exit_status(), 1);
    }
    // Without the progress line's redraws, which begin with \r and end without a newline.
    const std::string text = out.Text();
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t newline; (newline = text.find('\n', at)) != std::string::npos;
         at = newline + 1) {
        std::string line = text.substr(at, newline - at);
        line = line.substr(line.rfind('\r') == std::string::npos ? 0 : line.rfind('\r') + 1);
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    const std::regex whole(R"(filterhost: picture-[0-9]+-[0-9]+: damaged)");
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, whole)) << "line: " << line;
    }
    // The last drawing is overwritten with spaces, and the cursor is back at the start.
    const std::string tail = text.substr(at);
    const std::size_t last = tail.rfind('\r');
    const std::size_t cleared =
        last == std::string::npos || last == 0 ? std::string::npos : tail.rfind('\r', last - 1);
    ASSERT_EQ(last + 1, tail.size()) << "the progress line was left: " << tail;
    ASSERT_NE(cleared, std::string::npos) << "the progress line was not cleared: " << tail;
    EXPECT_EQ(tail.find_first_not_of(' ', cleared + 1), last)
        << "the progress line was not cleared: " << tail;
}

}  // namespace
}  // namespace filterhost::test
