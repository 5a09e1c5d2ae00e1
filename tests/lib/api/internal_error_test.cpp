// The internal-error reporter ends the process with status 3 and prints the
// extra note only for error 1007.
#include "common/internal_error.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(InternalErrorDeathTest, ReportAndExitStatus) {
  EXPECT_EXIT(KP2_kp__AssertH__fail(1001), ::testing::ExitedWithCode(3),
              "internal error number 1001\\.\nThis is a bug in kpak2/libkpak2, 1\\.0\\.6, "
              "6-Sept-2010\\.");
  EXPECT_EXIT(KP2_kp__AssertH__fail(1007), ::testing::ExitedWithCode(3),
              "A special note about internal error number 1007");
}

TEST(InternalErrorDeathTest, OnlyErrorNumber1007HasTheNote) {
  // A death-test pattern cannot express absence, so capture the child's text.
  testing::internal::CaptureStderr();
  pid_t pid = fork();
  if (pid == 0) KP2_kp__AssertH__fail(3006);
  int status = 0;
  waitpid(pid, &status, 0);
  std::string text = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_NE(text.find("internal error number 3006."), std::string::npos);
  EXPECT_EQ(text.find("1007"), std::string::npos);
}
