// The data module's security service: it follows the module's client library.
#include <gtest/gtest.h>

#include "setup_library/UDM1.h"
#include "tests/setup_library/host_support.h"

namespace {

TEST(SecurityServiceComponent, FollowsTheClientLibraryToTheLocalServer) {
  TTempPrefix prefix;
  TDM1 dm;
  EXPECT_EQ(dm.SecurityService().Port, u"3050");
  dm.SetClientLibraryName(u"/opt/fb/bin/fbclient.dll");
  const TIBCSecurityService& service = dm.SecurityService();
  EXPECT_EQ(service.ClientLibrary, u"/opt/fb/bin/fbclient.dll");
  EXPECT_EQ(service.Protocol, u"TCP");
  EXPECT_EQ(service.Server, u"localhost");
  EXPECT_FALSE(service.LoginPrompt);
  EXPECT_EQ(dm.IBCConZARN->ClientLibrary, u"/opt/fb/bin/fbclient.dll");
}

}  // namespace
