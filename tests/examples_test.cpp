// Every example command of the manual pages and the README, run as a reader pastes it: the
// pages rendered by mandoc, each command started by the shell in a small tree of files, with the
// built programs first on PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/program_start.h"
#include "tests/support/test_folder.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> manual_pages = {MANUAL_FOLDER "/msdos-to-unix.1",
                                               MANUAL_FOLDER "/unix-to-msdos.1"};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The page as the terminal shows it, bold and underlining (a character, a backspace, another)
// taken out, in lines long enough that no command is broken.
std::string rendered(const std::string& page) {
    const std::string shown = run({"mandoc", "-Tascii", "-Owidth=200", page}).printed;
    std::string plain;
    for (const char c : shown) {
        if (c == '\b') {
            if (!plain.empty()) plain.pop_back();
        } else {
            plain.push_back(c);
        }
    }
    return plain;
}

// The lines of the EXAMPLES section that begin with "$ ", without it; a line that ends in a
// backslash goes on in the next.
std::vector<std::string> page_examples(const std::string& page) {
    std::vector<std::string> commands;
    bool in_examples = false;
    bool continued = false;
    for (const std::string& line : lines_of(rendered(page))) {
        if (!line.empty() && line[0] != ' ') in_examples = line == "EXAMPLES";
        if (!in_examples) continue;
        const std::size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        if (continued) {
            commands.back() += "\n" + line;
        } else if (line.compare(start, 2, "$ ") == 0) {
            commands.push_back(line.substr(start + 2));
        } else {
            continue;
        }
        continued = line.ends_with('\\');
    }
    return commands;
}

// The command lines of the README's Usage section: its code lines, but for the synopsis.
std::vector<std::string> readme_examples() {
    std::vector<std::string> commands;
    bool in_usage = false;
    for (const std::string& line : lines_of(read_file(README))) {
        if (line.starts_with("## ")) in_usage = line == "## Usage";
        if (in_usage && line.starts_with("    ") && !line.ends_with("infile outfile")) {
            commands.push_back(line.substr(4));
        }
    }
    return commands;
}

class Examples : public in_own_folder {
protected:
    void SetUp() override {
        in_own_folder::SetUp();
        if (!on_path("mandoc")) GTEST_SKIP() << "mandoc is not installed";
    }

    // A tree for the examples: MS-DOS text, UNIX text, a byte above 0x7F, and folders whose
    // names a file name pattern matches.
    void make_tree() {
        for (const std::string name : {"docs/sub", "folder.txt", "folder.bat", "docs/x.txt"}) {
            fs::create_directories(folder / name);
        }
        write_file(path("report.txt"), "one\r\ntwo\r\n");
        write_file(path("readme.txt"), "one\ntwo\n");
        write_file(path("docs/notes.txt"), "a\r\nb\r\n");
        write_file(path("docs/sub/latin1.txt"), "caf\xe9\r\n");
        write_file(path("start.bat"), "echo\n");
        write_file(path("docs/sub/end.bat"), "echo\n");
    }

    void expect_runs(const std::string& command) {
        SCOPED_TRACE(command);
        fs::remove_all(folder);
        fs::create_directory(folder);
        make_tree();
        const std::string programs = fs::path(msdos_to_unix).parent_path().string();
        const outcome got =
            run({"sh", "-c", "PATH='" + programs + "':\"$PATH\"; " + command}, folder);
        EXPECT_EQ(got.status, 0) << got.printed;
        EXPECT_EQ(got.printed.find("Cannot open"), std::string::npos) << got.printed;
    }
};

TEST_F(Examples, EveryCommandOfThePagesAndTheReadmeRunsAsPrinted) {
    std::vector<std::string> commands = readme_examples();
    EXPECT_FALSE(commands.empty()) << "the README's Usage section shows no command";
    for (const std::string& page : manual_pages) {
        const std::vector<std::string> examples = page_examples(page);
        EXPECT_FALSE(examples.empty()) << page << " shows no example";
        commands.insert(commands.end(), examples.begin(), examples.end());
    }
    for (const std::string& command : commands) expect_runs(command);
}

// groff before 1.23 heads an mdoc page "BSD General Commands Manual" and names BSD at its foot
// unless the page says otherwise.
TEST_F(Examples, PagesNameTheirVolumeAndSystemInEitherFormatter) {
    for (const std::string& page : manual_pages) {
        std::vector<std::vector<std::string>> renderings = {lines_of(rendered(page))};
        if (on_path("groff")) {
            renderings.push_back(
                lines_of(run({"groff", "-mdoc", "-Tascii", "-P-cbou", page}).printed));
        }
        for (std::vector<std::string>& lines : renderings) {
            std::erase(lines, "");
            ASSERT_FALSE(lines.empty()) << page;
            EXPECT_NE(lines.front().find(" General Commands Manual "), std::string::npos)
                << lines.front();
            EXPECT_EQ(lines.front().find("BSD"), std::string::npos) << lines.front();
            EXPECT_EQ(lines.back().find("BSD"), std::string::npos) << lines.back();
        }
    }
}

}  // namespace
