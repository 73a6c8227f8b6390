#include "tools/standin/update_files.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <csignal>
#include <memory>

#include "tools/standin/standin_child.h"
#include "tools/standin/testing/raw_http.h"

namespace standin {
namespace {

using standin_test::RawHttpGet;

// The program's update options reach both files on both location ports.
TEST(UpdateFilesTest, ProgramServesTheUpdateFiles) {
  StandinChild child;
  std::string error;
  ASSERT_TRUE(child.Start(StandinChild::DefaultBinary(),
                          {"--quiet", "--update-version", "1024", "--update-url",
                           "http://127.0.0.1:1/zem-1024.dmg", "--update-name", "1.0.24"},
                          &error))
      << error;
  // Two ports by two paths gives four fetches; SCOPED_TRACE labels each one, so a failure names
  // the path and port.
  for (int port : {0, 1}) {
    for (const char* path : {kDesktopUpdatePath, kTabletUpdatePath}) {
      SCOPED_TRACE(std::string(path) + " on port " + std::to_string(port));
      auto r = RawHttpGet(child.lbs_port(port), path);
      ASSERT_EQ(r.status, 200);
      Json::Value root;
      std::string errors;
      std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
      ASSERT_TRUE(reader->parse(r.body.data(), r.body.data() + r.body.size(), &root, &errors))
          << errors;
      // asInt is enough here because 1024 fits an int, although the field is written as a 64-bit
      // value.
      EXPECT_EQ(root["version"].asInt(), 1024);
      EXPECT_EQ(root["update_url"].asString(), "http://127.0.0.1:1/zem-1024.dmg");
      EXPECT_EQ(root["software_version"].asString(), "1.0.24");
    }
  }
  // The test passes only if the child reports a successful stop after SIGTERM.
  EXPECT_TRUE(child.Stop(SIGTERM));
}

}  // namespace
}  // namespace standin
