/*
 * Assembles the command lines of the tools to compare, first the current set and then, on request,
 * the same kpak2 settings run by another build. Codecs refer to each other by position in the list
 * (source and sameAs), so entries must not be reordered or removed once these are set.
 * addBaselineCodecs therefore works on a finished list and only appends to it.
 */
#include "compare_tools.h"

#include <algorithm>

#include "command_runner.h"

namespace kpbench {

namespace {

bool wanted(const std::vector<std::string> &only, const std::string &program) {
  return only.empty() || program == "kpak2" || program == "gzip" ||
         std::find(only.begin(), only.end(), program) != only.end();
}

}  // namespace

// All programs are found before the list is cleared, so a missing one leaves *codecs untouched.
bool standardCodecs(const std::string &kpak2, const std::vector<std::string> &only,
                    std::vector<Codec> *codecs, std::string *error) {
  std::string k, gz, xz, zs;
  if (!findProgram(kpak2, &k)) {
    *error = kpak2 + ": kpak2 not found or not executable (build it first)";
    return false;
  }
  if (!findProgram("gzip", &gz)) {
    *error = "gzip not found (Debian package gzip)";
    return false;
  }
  bool withXz = wanted(only, "xz");
  bool withZstd = wanted(only, "zstd");
  if (withXz && !findProgram("xz", &xz)) {
    *error = "xz not found (Debian package xz-utils)";
    return false;
  }
  if (withZstd && !findProgram("zstd", &zs)) {
    *error = "zstd not found (Debian package zstd)";
    return false;
  }

  codecs->clear();
  // kpak2 on one thread too: its parallel figures come from --threads.
  codecs->push_back({"kpak2 -1",
                     {k, "-c", "-1", "--threads=1"},
                     {k, "-d", "-c", "--threads=1"},
                     ".kp2",
                     -1,
                     true,
                     false});
  codecs->push_back({"kpak2 -9",
                     {k, "-c", "-9", "--threads=1"},
                     {k, "-d", "-c", "--threads=1"},
                     ".kp2",
                     -1,
                     true,
                     false});
  // Has no compress command of its own: source 1 is the position of "kpak2 -9" in this list, whose
  // output it reads. Inserting a codec before that one would require changing the number.
  codecs->push_back(
      {"kpak2 -9 -s", {}, {k, "-d", "-c", "-s", "--threads=1"}, ".kp2", 1, true, false});
  // The one entry with baseline set; the other codecs pass false in that place.
  codecs->push_back({"gzip -9", {gz, "-c", "-9"}, {gz, "-d", "-c"}, ".gz", -1, false, true});
  // One compression thread each (the tools' defaults, made explicit), so that
  // no figure comes from parallel work.
  if (withXz)
    codecs->push_back(
        {"xz -6", {xz, "-c", "-6", "-T1"}, {xz, "-d", "-c", "-T1"}, ".xz", -1, false, false});
  if (withZstd) {
    codecs->push_back({"zstd -3",
                       {zs, "-q", "-c", "-3", "-T1"},
                       {zs, "-q", "-d", "-c"},
                       ".zst",
                       -1,
                       false,
                       false});
    codecs->push_back({"zstd -19",
                       {zs, "-q", "-c", "-19", "-T1"},
                       {zs, "-q", "-d", "-c"},
                       ".zst",
                       -1,
                       false,
                       false});
  }
  return true;
}

void addBaselineCodecs(const std::string &kpak2, std::vector<Codec> *codecs) {
  // Fixed before the loop, because the loop appends to the same list and must not visit its own
  // additions.
  std::size_t n = codecs->size();
  for (std::size_t i = 0; i < n; i++) {
    // A copy, not a reference: push_back below may move the vector's elements.
    const Codec ours = (*codecs)[i];
    if (!ours.ours) continue;
    Codec b = ours;
    // Swaps the leading "kpak2" for "base", so "kpak2 -9" becomes "base -9". The name of a codec
    // marked ours must therefore start with those five characters.
    b.name = "base" + ours.name.substr(std::string("kpak2").size());
    // Cleared so that the copy is not itself taken for a codec of the current build.
    b.ours = false;
    b.sameAs = int(i);
    // A codec that only decodes has an empty compress command, with no program entry to replace.
    if (!b.compress.empty()) b.compress[0] = kpak2;
    b.decompress[0] = kpak2;
    // A baseline build may predate --threads; it runs on one thread anyway.
    auto single = [](std::vector<std::string> *args) {
      std::erase_if(*args, [](const std::string &a) { return a.rfind("--threads=", 0) == 0; });
    };
    single(&b.compress);
    single(&b.decompress);
    // The source index still points at the current build's codec and has to move to its copy. With
    // seven codecs in the list, "base -9" lands at 8 with sameAs 1, so "base -9 -s" changes its
    // source from 1 to 8. This needs the source codec to stand earlier in the list than the one
    // that decodes its output.
    if (ours.source >= 0) {
      // decodes the baseline build's output of the same settings
      for (std::size_t j = n; j < codecs->size(); j++)
        if ((*codecs)[j].sameAs == ours.source) b.source = int(j);
    }
    codecs->push_back(b);
  }
}

// Built on the first call and kept until the program ends, so the reference may be held.
const std::vector<std::string> &toolEnvironment() {
  static const std::vector<std::string> names = {
      "KPAK2", "KPAK", "GZIP", "XZ_DEFAULTS", "XZ_OPT", "ZSTD_CLEVEL", "ZSTD_NBTHREADS"};
  return names;
}

}  // namespace kpbench
