// Test entry: no proxy from the caller's environment, and HOME and the XDG folders in a
// temporary folder of this run unless a private session wrapper has set them already.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "test_support.h"

int main(int argc, char** argv) {
  for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    ::unsetenv(name);
  }
  std::unique_ptr<signin_test::TempDir> root;
  const char* wrapped = std::getenv("VELMO_IN_PRIVATE_SESSION");
  if (wrapped == nullptr || std::string(wrapped) != "1") {
    root = std::make_unique<signin_test::TempDir>();
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      const auto dir = root->path() / name;
      std::filesystem::create_directories(dir);
      ::setenv(name, dir.c_str(), 1);
    }
    std::filesystem::permissions(root->path() / "XDG_RUNTIME_DIR", std::filesystem::perms::owner_all);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
