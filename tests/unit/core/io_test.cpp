#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/input.hpp"
#include "core/output.hpp"

namespace vr::core {
namespace {

// Every line readLine gives as "<text>" with "|lf" when it ended with a line
// feed and "|long" when it was cut, then "<end>".
std::vector<std::string> lines(const std::string& input, size_t maxLine) {
  StringInput in(input);
  std::vector<std::string> out;
  for (int guard = 0; guard < 100; ++guard) {
    auto line = readLine(in, maxLine);
    if (!line) {
      out.push_back("<end>");
      return out;
    }
    out.push_back(line->text + (line->terminated ? "|lf" : "") + (line->tooLong ? "|long" : ""));
  }
  return out;
}

TEST(ReadLine, SplitsAtLineFeedsAndBoundsTheLine) {
  struct Case {
    std::string input;
    size_t maxLine;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"", 8, {"<end>"}},
      {"\n", 8, {"|lf", "<end>"}},
      {"a\nb", 8, {"a|lf", "b", "<end>"}},  // the last line lacks its line feed
      {"a\r\n", 8, {"a\r|lf", "<end>"}},    // a carriage return stays, as with getline
      {"1234\n", 4, {"1234|lf", "<end>"}},
      {"123456\nnext\n", 4, {"1234|lf|long", "next|lf", "<end>"}},  // the rest is read and dropped
      {"123456", 4, {"1234|long", "<end>"}},
      {"anything\n", 0, {"|lf|long", "<end>"}},
      {std::string("a\0b\xff\n", 5), 8, {std::string("a\0b\xff|lf", 7), "<end>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines(c.input, c.maxLine), c.want) << c.input;
}

// The two ends of a pipe, each as a C stream.
struct Pipe {
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    readEnd = fdopen(fds[0], "r");
    writeFd = fds[1];
  }
  ~Pipe() {
    if (readEnd) std::fclose(readEnd);
    if (writeFd >= 0) close(writeFd);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  // Everything written until the write ends are closed.
  std::string drain() {
    close(writeFd);
    writeFd = -1;
    std::string got;
    for (int c; (c = std::getc(readEnd)) != EOF;) got += static_cast<char>(c);
    return got;
  }

  std::FILE* readEnd = nullptr;
  int writeFd = -1;
};

// Like standard output on a pipe (fully buffered) and standard error
// (unbuffered) sharing one pipe, as under 2>&1.
TEST(FileOutput, KeepsTheBytesAndTheirOrderAcrossTiedStreams) {
  Pipe p;
  std::FILE* outFile = fdopen(dup(p.writeFd), "w");
  std::FILE* errFile = fdopen(dup(p.writeFd), "w");
  ASSERT_TRUE(outFile && errFile);
  std::setvbuf(outFile, nullptr, _IOFBF, 4096);
  std::setvbuf(errFile, nullptr, _IONBF, 0);
  {
    FileOutput out(outFile);
    FileOutput err(errFile, &out);
    out << "one " << std::string("two") << ' ';
    err << "e1 ";
    out << std::string_view("three\n");
    err << "e2\n";
    out << "tail";
    out.flush();
    EXPECT_FALSE(out.failed());
    EXPECT_FALSE(err.failed());
  }
  std::fclose(outFile);
  std::fclose(errFile);
  EXPECT_EQ(p.drain(), "one two e1 three\ne2\ntail");
}

TEST(FileOutput, AFailedFlushIsRememberedAndLaterBytesAreDropped) {
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  FileOutput out(full);
  out << "x";
  EXPECT_FALSE(out.failed());  // still in the buffer
  out.flush();
  EXPECT_TRUE(out.failed());
  out << "y";
  out.flush();
  EXPECT_TRUE(out.failed());
  std::fclose(full);
}

TEST(FileInput, ReadsBytesFlushesItsTiedOutputAndStaysAtTheEnd) {
  Pipe answers;
  ASSERT_EQ(write(answers.writeFd, "yes\nno", 6), 6);
  close(answers.writeFd);
  answers.writeFd = -1;

  Pipe prompts;
  std::FILE* promptFile = fdopen(dup(prompts.writeFd), "w");
  ASSERT_NE(promptFile, nullptr);
  std::setvbuf(promptFile, nullptr, _IOFBF, 4096);
  FileOutput out(promptFile);
  FileInput in(answers.readEnd, &out);

  out << "Proceed? ";  // not flushed by the writer
  auto first = readLine(in, 64);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "yes");
  EXPECT_TRUE(first->terminated);
  auto second = readLine(in, 64);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text, "no");
  EXPECT_FALSE(second->terminated);
  EXPECT_FALSE(readLine(in, 64));
  EXPECT_EQ(in.get(), -1);
  // The prompt is in the pipe while its stream is still open: the read
  // flushed it.
  const int promptFd = fileno(prompts.readEnd);
  ASSERT_EQ(fcntl(promptFd, F_SETFL, O_NONBLOCK), 0);
  char got[16] = {};
  EXPECT_EQ(read(promptFd, got, sizeof got), 9);
  EXPECT_EQ(std::string(got), "Proceed? ");
  std::fclose(promptFile);
}

}  // namespace
}  // namespace vr::core
