// What a shell command writes on its standard output, for tests that run programs.
#pragma once
#include <cstdio>
#include <string>

inline std::string output(const std::string &command) {
  std::string text;
  if (FILE *p = popen(command.c_str(), "r")) {
    for (int c; (c = std::fgetc(p)) != EOF;) text += char(c);
    pclose(p);
  }
  return text;
}
