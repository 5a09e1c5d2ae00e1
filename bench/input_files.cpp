/*
 * Turns command-line arguments into a list of labelled files and loads whole files into memory.
 * Files and directory entries both pass through describe, so they get their label and group by the
 * same rule.
 */
#include "input_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace kpbench {

namespace fs = std::filesystem;

namespace {

// rfind with position 0 is a prefix test, so "README.txt" and dot files match too. Only the last
// path component is looked at.
bool isCorpusMetadata(const fs::path &p) {
  std::string name = p.filename().string();
  return name == "SHA1SUM" || name.rfind("README", 0) == 0 || name.rfind(".", 0) == 0;
}

InputFile describe(const fs::path &p) {
  InputFile f;
  f.path = p.string();
  fs::path parent = p.parent_path().filename();
  // A bare "a.txt" has no parent name to show and goes to the group "files"; "corpus/a.txt" gets
  // the group "corpus" and keeps both parts as its label.
  if (parent.empty() || parent == "." || parent == "..") {
    f.group = "files";
    f.label = p.filename().string();
  } else {
    f.group = parent.string();
    f.label = f.group + "/" + p.filename().string();
  }
  return f;
}

}  // namespace

// Appends to *files without clearing it; entries added before a failing argument remain.
bool expandInputs(const std::vector<std::string> &args, std::vector<InputFile> *files,
                  std::string *error) {
  for (const std::string &arg : args) {
    std::error_code ec;
    fs::path p(arg);
    if (fs::is_regular_file(p, ec)) {
      files->push_back(describe(p));
    } else if (fs::is_directory(p, ec)) {
      std::vector<fs::path> found;
      for (auto it = fs::recursive_directory_iterator(p, ec);
           !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && !isCorpusMetadata(it->path())) found.push_back(it->path());
      }
      if (ec) {
        *error = arg + ": " + ec.message();
        return false;
      }
      // Directory iteration has no specified order; sorting makes runs list the files alike.
      std::sort(found.begin(), found.end());
      for (const fs::path &q : found) files->push_back(describe(q));
    } else {
      *error = arg + ": not a regular file or directory";
      return false;
    }
  }
  return true;
}

bool readWholeFile(const std::string &path, std::vector<char> *data, std::string *error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot open";
    return false;
  }
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  // tellg gives -1 when the position cannot be had, as with an input that cannot seek.
  if (size < 0) {
    *error = path + ": cannot tell its size";
    return false;
  }
  data->resize(std::size_t(size));
  if (size > 0) in.read(data->data(), size);
  // A read that comes up short sets the stream's fail state and is caught here.
  if (!in) {
    *error = path + ": read failed";
    return false;
  }
  return true;
}

}  // namespace kpbench
