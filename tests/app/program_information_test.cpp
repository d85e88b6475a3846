#include "app/program_information.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

InformationRequest request_for(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "Quendrel_Config");
  int argc = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);
  return information_request(argc, arguments.data());
}

TEST(InformationRequest, OnlyTheWholeCommandLineAsks) {
  using enum InformationRequest;
  struct Case {
    std::vector<const char*> arguments;
    InformationRequest request;
  } cases[] = {
      {{"--help"}, Help},
      {{"--version"}, Version},
      {{}, None},
      // Any other command line is an ordinary run, its keywords looked up as always.
      {{"--HELP"}, None},
      {{"--Version"}, None},
      {{"-h"}, None},
      {{"help"}, None},
      {{"--help="}, None},
      {{"--help "}, None},
      {{"--help", ""}, None},
      {{"--help", "/EXTERNAL=SILENT"}, None},
      {{"/EXTERNAL=SILENT", "--version"}, None},
      {{"--version", "--help"}, None},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const char* a : c.arguments) shown += std::string("[") + a + "]";
    EXPECT_EQ(request_for(c.arguments), c.request) << shown;
  }
  const char* no_arguments[] = {nullptr};
  EXPECT_EQ(information_request(0, no_arguments), None);
}

TEST(PrintInformation, TheVersionAndAUsageThatNamesWhatAUserNeeds) {
  std::ostringstream out, err;
  EXPECT_EQ(print_information(InformationRequest::Version, out, err), 0);
  EXPECT_EQ(out.str(), "Quendrel_Config 1.0.1\n");
  EXPECT_EQ(err.str(), "");

  out.str("");
  EXPECT_EQ(print_information(InformationRequest::Help, out, err), 0);
  const std::string usage = out.str();
  EXPECT_EQ(usage.rfind("Usage: Quendrel_Config ", 0), 0u) << usage;
  EXPECT_EQ(err.str(), "");
  for (const char* needed : {"/EXTERNAL=Z4RCFG /LOGFILE=", "/EXTERNAL=SILENT", "QUENDREL_DRIVES",
                             "Z4Rcfglog.txt", "C:\\BraskServicePack.log", "\n  0  ", "\n  1  ",
                             "\n  2  ", "\n  3  ", "\n  4  ", "man Quendrel_Config"}) {
    EXPECT_NE(usage.find(needed), std::string::npos) << needed;
  }
  // It reads in an 80-column terminal.
  std::istringstream lines(usage);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST(PrintInformation, AnAnswerThatCannotBeWrittenIsNoSuccess) {
  for (InformationRequest request : {InformationRequest::Help, InformationRequest::Version}) {
    std::ostringstream out, err;
    out.setstate(std::ios::badbit);  // as a full disk or a closed pipe leaves standard output
    EXPECT_EQ(print_information(request, out, err), 1);
    EXPECT_EQ(err.str(), "Quendrel_Config: cannot write to standard output\n");
  }
}

}  // namespace
