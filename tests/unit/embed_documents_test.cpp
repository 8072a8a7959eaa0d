// The document build (kesto-embed) run on small frontend folders: parts joined into one document,
// and the icon list written only from file names the page accepts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A temporary project for one run: `frontend` is the input and `docs` receives the output. The
// process id separates parallel runs, and the counter separates several trees in one process, as
// in the loop over icon names. The destructor removes everything.
struct Tree {
  fs::path root = fs::temp_directory_path() / ("kesto-embed-test-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(counter++));
  static inline int counter = 0;
  Tree() { fs::create_directories(root / "frontend"); }
  ~Tree() { fs::remove_all(root); }
  void write(const std::string& rel, const std::string& text) const {
    fs::path p = root / "frontend" / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(root / "docs" / rel, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Runs the build; its exit status, with what it said on stderr in `message`.
  int embed(std::string& message) const {
    // std::system returns only a status, so the shell redirects stderr into this file, which is
    // read back afterwards. The single quotes around the paths keep blanks in the temporary
    // directory from splitting an argument.
    const fs::path log = root / "stderr.txt";
    const std::string command = std::string("'") + KESTO_EMBED + "' --frontend '" +
                                (root / "frontend").string() + "' --docs-out '" + (root / "docs").string() +
                                "' --table-out '" + (root / "table.cpp").string() +
                                "' --join app.js --join styles.css 2>'" + log.string() + "'";
    // The value is the raw wait status, not the exit code. Zero means success, and the tests
    // compare it only with zero.
    const int status = std::system(command.c_str());
    std::ifstream in(log);
    std::ostringstream s;
    s << in.rdbuf();
    message = s.str();
    return status;
  }
};

TEST(EmbedDocuments, JoinsPartsInNameOrderIntoOneScopeAndServesNoPart) {
  Tree tree;
  tree.write("index.html", "<!doctype html>");
  // The second part is written first, so the expected order can only come from the file names.
  tree.write("app/20-second.js", "const second = first + 1;\n");
  tree.write("app/10-first.js", "const first = 1;");  // no final newline
  tree.write("styles/20-b.css", "b {}\n");
  tree.write("styles/10-a.css", "a {}\n");
  std::string message;
  ASSERT_EQ(tree.embed(message), 0) << message;
  const std::string app = tree.read("app.js");
  // The parts share one function scope with a single 'use strict' at its start. This lets the
  // second part use `first`, and the missing newline after the first part must be added so that
  // the two do not run together.
  EXPECT_NE(app.find("(() => {\n'use strict';\n"), std::string::npos) << app;
  EXPECT_LT(app.find("const first = 1;\n"), app.find("const second"));
  EXPECT_TRUE(app.ends_with("})();\n")) << app;
  EXPECT_EQ(tree.read("styles.css"), "a {}\nb {}\n");
  EXPECT_FALSE(fs::exists(tree.root / "docs" / "app"));
  EXPECT_FALSE(fs::exists(tree.root / "docs" / "styles"));
}

TEST(EmbedDocuments, WritesTheIconListOnlyFromAcceptedNames) {
  struct Case {
    const char* file;
    bool accepted;
  };
  // Accepted names are written as quoted strings into a script. A quote inside a name, as in the
  // third case, would end the string and turn the rest into code, so the build must stop with an
  // error.
  for (const Case& c : {Case{"key.svg", true}, Case{"brands/git_hub-2.svg", true},
                        Case{"x');alert(1);('.svg", false}, Case{"ümlaut.svg", false},
                        Case{"two words.svg", false}}) {
    Tree tree;
    // embed() always asks for app.js and styles.css to be joined, so each tree supplies a part for
    // both, even an empty one.
    tree.write("app/10-a.js", "");
    tree.write("styles/10-a.css", "");
    tree.write(std::string("media/") + c.file, "<svg/>");
    std::string message;
    const int status = tree.embed(message);
    if (c.accepted) {
      ASSERT_EQ(status, 0) << c.file << ": " << message;
      EXPECT_NE(tree.read("icon-catalog.js").find(std::string("  '") + c.file + "',\n"), std::string::npos)
          << tree.read("icon-catalog.js");
    } else {
      EXPECT_NE(status, 0) << c.file;
      EXPECT_NE(message.find("icon file name not allowed"), std::string::npos) << message;
    }
  }
}

}  // namespace
