// Build step: turns frontend/ into the program's embedded document table and the bridge's scripts
// into constants with their Content-Security-Policy hash sources.
//
//   kesto-embed --frontend DIR --docs-out DIR --table-out FILE.cpp [--table-symbol NAME]
//               [--scripts-out FILE.cpp] [--define NAME=VALUE]... [--script
//               page|isolated:NAME:PATH]... [--join NAME.js|NAME.css]...
//
// Every regular file of frontend/ (hidden files aside) becomes one document keyed by its path
// ("/media/key.svg"). A document named by --join is written as the parts in the folder of its
// stem instead ("app.js" from app/*.js), joined in file-name order; a script's parts share one
// function scope, so what one part declares is seen by the others and by no other script. The placeholders @NAME@ of --define are filled in in text documents.
// icon-catalog.js is always written from media/*.svg, and a checkout without index.html gets a
// small placeholder page. The exact bytes embedded are also written to --docs-out, so tests of
// the pages serve the very same files.
#include <openssl/evp.h>

#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "kesto-embed: " << message << "\n";
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_if_changed(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  if (fs::exists(path, ec) && read_file(path) == bytes) return;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) fail("cannot write " + path.string());
}

bool is_text(const std::string& key) {
  for (const char* ext : {".html", ".css", ".js", ".svg", ".json", ".txt"}) {
    if (key.ends_with(ext)) return true;
  }
  return false;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size()) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

std::string brotli(const std::string& input) {
  size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             input.size(), reinterpret_cast<const uint8_t*>(input.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    fail("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string sha256_source(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr))
    fail("sha-256 failed");
  unsigned char b64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  EVP_EncodeBlock(b64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

std::string cpp_bytes(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 5);
  char buf[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%u,", static_cast<unsigned char>(bytes[i]));
    out += buf;
    if (i % 24 == 23) out += "\n";
  }
  return out;
}

// A raw string literal whose delimiter does not occur in the text.
std::string cpp_string(const std::string& text) {
  std::string delim = "js";
  while (text.find(")" + delim + "\"") != std::string::npos) delim += "_";
  return "R\"" + delim + "(" + text + ")" + delim + "\"";
}

// An icon path as the page accepts it: segments of ASCII letters, digits, "_" and "-", separated
// by "/", the last one ending in ".svg".
bool is_icon_path(const std::string& path) {
  if (!path.ends_with(".svg")) return false;
  const std::string stem = path.substr(0, path.size() - 4);
  bool segment_empty = true;
  for (char c : stem) {
    if (c == '/') {
      if (segment_empty) return false;
      segment_empty = true;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-') {
      segment_empty = false;
    } else {
      return false;
    }
  }
  return !segment_empty;
}

// A JavaScript string literal of `text` in single quotes; nothing in it can end the literal or
// the script.
std::string js_string(const std::string& text) {
  std::string out = "'";
  for (unsigned char c : text) {
    if (c == '\\' || c == '\'' || c == '<' || c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

std::string icon_catalog(const fs::path& media) {
  std::vector<std::string> files;
  std::error_code ec;
  if (fs::is_directory(media, ec)) {
    for (const auto& entry : fs::recursive_directory_iterator(media)) {
      if (!entry.is_regular_file()) continue;
      std::string rel = fs::relative(entry.path(), media).generic_string();
      if (!rel.ends_with(".svg") || rel.find("/.") != std::string::npos || rel.starts_with('.'))
        continue;
      // Only names the page accepts become icons; a stray file must not end in the list.
      if (!is_icon_path(rel)) fail("icon file name not allowed (letters, digits, _ and - only): media/" + rel);
      files.push_back(rel);
    }
  }
  std::sort(files.begin(), files.end());
  std::string out =
      "'use strict';\n"
      "// Written by the build from the files of media/: the packaged icon list.\n"
      "window.KESTO_ICON_FILES = Object.freeze([\n";
  for (const auto& f : files) out += "  " + js_string(f) + ",\n";
  out += "]);\n";
  return out;
}

// The parts of `folder` with the document's extension, in file-name order, as one document.
std::string joined_parts(const fs::path& folder, const std::string& document) {
  const std::string ext = fs::path(document).extension().string();
  std::vector<fs::path> parts;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file() && !name.starts_with('.') && entry.path().extension() == ext)
        parts.push_back(entry.path());
    }
  }
  if (parts.empty()) fail("no parts for " + document + " in " + folder.string());
  std::sort(parts.begin(), parts.end());
  std::string body;
  for (const auto& part : parts) {
    std::string text = read_file(part);
    if (!text.empty() && !text.ends_with('\n')) text += '\n';
    if (ext == ".js" && !body.empty()) body += '\n';
    body += text;
  }
  if (ext != ".js") return body;
  return "// Joined by the build from " + folder.filename().string() +
         "/, in file-name order, inside one function scope.\n(() => {\n'use strict';\n\n" + body +
         "})();\n";
}

const char* kPlaceholderPage = R"(<!doctype html>
<html lang="de">
<head>
<meta charset="utf-8">
<title>Kesto</title>
</head>
<body>
<main>
<h1>Kesto</h1>
<p>Die Benutzeroberfläche ist in diesem Build noch nicht enthalten.</p>
</main>
</body>
</html>
)";

}  // namespace

int main(int argc, char** argv) {
  fs::path frontend, docs_out, table_out, scripts_out;
  std::string table_symbol = "document_table";
  std::map<std::string, std::string> defines;
  struct Script {
    std::string world, name;
    fs::path path;
  };
  std::vector<Script> scripts;
  std::vector<std::string> joins;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--frontend")
      frontend = value;
    else if (flag == "--docs-out")
      docs_out = value;
    else if (flag == "--table-out")
      table_out = value;
    else if (flag == "--scripts-out")
      scripts_out = value;
    else if (flag == "--table-symbol")
      table_symbol = value;
    else if (flag == "--define") {
      auto eq = value.find('=');
      if (eq == std::string::npos) fail("--define wants NAME=VALUE");
      defines["@" + value.substr(0, eq) + "@"] = value.substr(eq + 1);
    } else if (flag == "--script") {
      auto a = value.find(':'), b = value.find(':', a + 1);
      if (a == std::string::npos || b == std::string::npos) fail("--script wants WORLD:NAME:PATH");
      scripts.push_back({value.substr(0, a), value.substr(a + 1, b - a - 1), value.substr(b + 1)});
    } else if (flag == "--join") {
      if (value.find('/') != std::string::npos || !(value.ends_with(".js") || value.ends_with(".css")))
        fail("--join wants NAME.js or NAME.css");
      joins.push_back(value);
    } else
      fail("unknown argument " + flag);
  }
  if (frontend.empty() || docs_out.empty() || table_out.empty())
    fail("--frontend, --docs-out and --table-out are required");

  // Documents, keyed and sorted by path (std::map keeps the byte order the lookup relies on).
  std::map<std::string, std::string> documents;
  std::error_code ec;
  std::vector<std::string> part_folders;
  for (const auto& join : joins) part_folders.push_back(fs::path(join).stem().string() + "/");
  if (fs::is_directory(frontend, ec)) {
    for (const auto& entry : fs::recursive_directory_iterator(frontend)) {
      if (!entry.is_regular_file()) continue;
      std::string rel = fs::relative(entry.path(), frontend).generic_string();
      if (rel.starts_with('.') || rel.find("/.") != std::string::npos) continue;
      if (std::any_of(part_folders.begin(), part_folders.end(),
                      [&](const std::string& f) { return rel.starts_with(f); }))
        continue;
      documents["/" + rel] = read_file(entry.path());
    }
  }
  for (const auto& join : joins) {
    if (documents.contains("/" + join)) fail(join + " exists both whole and in parts");
    documents["/" + join] = joined_parts(frontend / fs::path(join).stem(), join);
  }
  documents["/icon-catalog.js"] = icon_catalog(frontend / "media");
  if (!documents.contains("/index.html")) documents["/index.html"] = kPlaceholderPage;
  for (auto& [key, bytes] : documents) {
    if (!is_text(key)) continue;
    for (const auto& [from, to] : defines) bytes = replace_all(bytes, from, to);
  }

  // The same bytes on disk; files that are no longer documents go away.
  fs::create_directories(docs_out);
  for (const auto& entry : fs::recursive_directory_iterator(docs_out)) {
    if (!entry.is_regular_file()) continue;
    std::string key = "/" + fs::relative(entry.path(), docs_out).generic_string();
    if (!documents.contains(key)) fs::remove(entry.path());
  }
  for (const auto& [key, bytes] : documents) write_if_changed(docs_out / key.substr(1), bytes);

  std::string table =
      "// Generated by kesto-embed from frontend/. Do not edit.\n"
      "#include \"documents/document_table.h\"\n\nnamespace kesto::documents {\nnamespace {\n";
  size_t index = 0;
  for (const auto& [key, bytes] : documents) {
    table += "constexpr unsigned char d" + std::to_string(index++) + "[] = {\n" +
             cpp_bytes(brotli(bytes)) + "};\n";
  }
  table += "constexpr Document kTable[] = {\n";
  index = 0;
  for (const auto& [key, bytes] : documents) {
    std::string n = "d" + std::to_string(index++);
    table += "    {" + cpp_string(key) + ", {" + n + ", sizeof " + n + "}, " +
             std::to_string(bytes.size()) + "},\n";
  }
  table += "};\n}  // namespace\n\nstd::span<const Document> " + table_symbol +
           "() { return kTable; }\n\n}  // namespace kesto::documents\n";
  write_if_changed(table_out, table);
  if (scripts_out.empty()) return 0;

  std::string out =
      "// Generated by kesto-embed from src/bridge/scripts/. Do not edit.\n"
      "#include \"bridge/injected_scripts.h\"\n\nnamespace kesto::bridge {\nnamespace {\n"
      "constexpr InjectedScript kScripts[] = {\n";
  for (const auto& script : scripts) {
    std::string source = read_file(script.path);
    std::string world = script.world == "isolated" ? "ScriptWorld::Isolated" : "ScriptWorld::Page";
    out += "    {" + cpp_string(script.name) + ", " + world + ",\n     " + cpp_string(source) +
           ",\n     \"" + sha256_source(source) + "\"},\n";
  }
  out +=
      "};\n}  // namespace\n\nstd::span<const InjectedScript> injected_scripts() { return "
      "kScripts; }\n\n"
      "}  // namespace kesto::bridge\n";
  write_if_changed(scripts_out, out);
  return 0;
}
