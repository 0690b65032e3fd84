#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <set>

#include "support/LabTopology.h"

// tools/vantrel_lab/topology.py and tests/support/LabTopology read the same file for
// the Python and the C++ lab tests: what a device says about itself must come
// out the same through both.
namespace {
const LabTopology& Site() { return LabTopology::Get(); }

TEST(LabTopology, BothReadersAgreeOnWhatEachDeviceSaysAboutItself) {
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(VANTREL_SOURCE_DIR "/tools/lab-site"),
                                                    QStringLiteral("topology"), QStringLiteral("identity")});
  ASSERT_TRUE(python.waitForFinished(30000)) << python.errorString().toStdString();
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  const QList<QByteArray> lines = python.readAllStandardOutput().trimmed().split('\n');
  ASSERT_EQ(static_cast<std::size_t>(lines.size()), Site().devices.size());
  for (std::size_t i = 0; i < Site().devices.size(); ++i) {
    const LabTopology::Device& d = Site().devices[i];
    const QJsonObject p = QJsonDocument::fromJson(lines[static_cast<int>(i)]).object();
    const auto text = [&](const char* key) { return p.value(QLatin1StringView(key)).toString().toStdString(); };
    const auto flag = [&](const char* key) { return p.value(QLatin1StringView(key)).toBool(); };
    SCOPED_TRACE(d.name);
    EXPECT_EQ(text("name"), d.name);
    EXPECT_EQ(text("webTitle"), d.webTitle);
    EXPECT_EQ(text("webServer"), d.webServer);
    EXPECT_EQ(flag("webHttp"), d.webHttp);
    EXPECT_EQ(flag("webHttps"), d.webHttps);
    EXPECT_EQ(text("webRedirect"), d.webRedirect);
    EXPECT_EQ(text("onvifName"), d.onvifName);
    EXPECT_EQ(text("onvifHardware"), d.onvifHardware);
    EXPECT_EQ(text("onvifLocation"), d.onvifLocation);
    EXPECT_EQ(text("onvifEndpoint"), d.onvifEndpoint);
    EXPECT_EQ(flag("misbehaves"), d.misbehaves);
  }
}

// Where a lab test adds a device of its own: the same free address through both.
TEST(LabTopology, BothReadersFindTheSameFreeAddress) {
  QProcess python;
  python.start(
      QStringLiteral("/usr/bin/python3"),
      {QStringLiteral("-c"), QStringLiteral("import sys; sys.path.insert(0, '" VANTREL_SOURCE_DIR
                                            "/tools'); from vantrel_lab import topology; lab = topology.load(); "
                                            "print(*(lab.free_address(s) for s in (1, 10, 50, 64)))")});
  ASSERT_TRUE(python.waitForFinished(30000)) << python.errorString().toStdString();
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  const std::string pythonAnswers = python.readAllStandardOutput().trimmed().toStdString();
  const std::string answers = Site().FreeAddress(1) + " " + Site().FreeAddress(10) + " " + Site().FreeAddress(50) +
                              " " + Site().FreeAddress(64);
  EXPECT_EQ(answers, pythonAnswers);
  for (const LabTopology::Device& d : Site().devices) EXPECT_NE(Site().FreeAddress(50), d.ip) << d.name;
}

// The devices only a discovery run finds stay out of the sweep tests' devices, the same through
// both; each says whether it has IPv6, and one without an IPv4 address has no subnet.
TEST(LabTopology, BothReadersSetApartTheDevicesOnlyDiscoveryFinds) {
  QProcess python;
  python.start(
      QStringLiteral("/usr/bin/python3"),
      {QStringLiteral("-c"), QStringLiteral("import sys; sys.path.insert(0, '" VANTREL_SOURCE_DIR
                                            "/tools'); from vantrel_lab import topology; lab = topology.load(); "
                                            "print(*(d['name'] + ':' + str(d['ipv6']) for d in "
                                            "lab.unswept_devices))")});
  ASSERT_TRUE(python.waitForFinished(30000)) << python.errorString().toStdString();
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  std::string ours;
  for (const LabTopology::Device& d : Site().unswept) {
    ours += (ours.empty() ? "" : " ") + d.name + ":" + (d.ipv6 ? "True" : "False");
    EXPECT_EQ(d.ip.empty(), d.subnet.empty()) << d.name;
    for (const LabTopology::Device& swept : Site().devices) EXPECT_NE(swept.name, d.name);
  }
  EXPECT_EQ(ours, python.readAllStandardOutput().trimmed().toStdString());
  EXPECT_FALSE(Site().unswept.empty());
  EXPECT_TRUE(Site().computer.ipv6);
}

// What the identity tests build on: a plain page, devices with ONVIF names
// (all of them, each with its own endpoint), a device that misbehaves, and one
// Server header for every web server.
TEST(LabTopology, TheSiteHasDevicesThatSayWhoTheyAre) {
  const LabTopology::Device& web = Site().WebDevice();
  EXPECT_TRUE(web.webHttp && web.webRedirect.empty() && !web.webTitle.empty() && !web.misbehaves) << web.name;
  EXPECT_FALSE(Site().webServer.empty());

  const std::vector<LabTopology::Device> onvif = Site().OnvifDevices();
  ASSERT_FALSE(onvif.empty());
  std::set<std::string> endpoints;
  for (const LabTopology::Device& d : onvif) {
    EXPECT_FALSE(d.onvifName.empty() || d.onvifHardware.empty() || d.onvifLocation.empty()) << d.name;
    EXPECT_EQ(d.onvifEndpoint.rfind("urn:uuid:", 0), 0u) << d.name;
    EXPECT_FALSE(d.foreign || d.misbehaves) << d.name;
    endpoints.insert(d.onvifEndpoint);
  }
  EXPECT_EQ(endpoints.size(), onvif.size());

  bool hostile = false;
  for (const LabTopology::Device& d : Site().devices) {
    EXPECT_EQ(d.webServer.empty() ? "" : Site().webServer, d.webServer) << d.name;
    EXPECT_FALSE(!d.webServer.empty() && !d.webHttp && !d.webHttps) << d.name << " has a web server on no port";
    if (!d.misbehaves) continue;
    hostile = true;
    EXPECT_TRUE(d.webTitle.empty() && d.webHttp && !d.webServer.empty()) << d.name;
    EXPECT_TRUE(d.onvifName.empty()) << d.name << " is named in no ProbeMatch";
  }
  EXPECT_TRUE(hostile) << "no device misbehaves";
}
}  // namespace
