// The udev rule the packages install: evaluated on sample devices laid out as sysfs shows
// them, it gives the group plugdev the whole-disk and sg nodes of the family's USB drives
// whose identity is in the INQUIRY data the kernel keeps, and nothing else.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "packaging/udev_rules.h"
#include "support/temp_dir.h"

namespace llf::test {
namespace {

namespace fs = std::filesystem;

std::string ReadRules() {
  std::ifstream in(std::string(LLF_SOURCE_DIR) + "/packaging/70-llformat.rules");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// INQUIRY data of a removable direct-access device: vendor, product, revision and, when
// `length` reaches past 36, the vendor-specific bytes 36-43. `version` is byte 2 (2: SCSI-2,
// 6: SPC-4).
std::string Inquiry(const std::string& vendor, const std::string& product,
                    const std::string& revision, const std::string& extra = "", size_t length = 44,
                    char version = 0x02) {
  std::string data(length, '\0');
  data[1] = '\x80';
  data[2] = version;
  data[4] = static_cast<char>(length - 5);
  const auto put = [&](size_t at, const std::string& text, size_t width) {
    for (size_t i = 0; i < width && at + i < length; ++i)
      data[at + i] = i < text.size() ? text[i] : ' ';
  };
  put(8, vendor, 8);
  put(16, product, 16);
  put(32, revision, 4);
  if (!extra.empty()) put(36, extra, 8);
  return data;
}

// What sysfs shows as a device's `inquiry`: usb-storage asks for 36 bytes, and the kernel asks
// again for the length the device gives only when it claims SPC-4 or later; other hosts get
// the whole answer.
std::string KeptInquiry(const std::string& inquiry, bool usb) {
  return usb && (inquiry[2] & 0x07) < 6 ? inquiry.substr(0, 36) : inquiry;
}

// The kernel's scsi_device attributes are the INQUIRY fields as C strings ("%.16s").
std::string Field(const std::string& inquiry, size_t at, size_t width) {
  const std::string field = inquiry.substr(at, width);
  return field.substr(0, field.find('\0'));
}

enum class Node { Disk, Partition, Generic };

struct Sample {
  const char* name;
  bool usb;
  std::string inquiry;
  bool family;
};

// The event udevd sees for one node of a sample, with a sysfs tree below `dir` where the
// node's `device` link leads to the SCSI device and its raw INQUIRY data.
UdevEvent EventFor(const Sample& sample, Node node, const fs::path& dir) {
  const std::string bus = sample.usb ? "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6"
                                     : "pci0000:00/0000:00:17.0/ata1/host6";
  const std::string scsi = "devices/" + bus + "/target6:0:0/6:0:0:0";
  fs::create_directories(dir / scsi / "block/sdb/sdb1");
  fs::create_directories(dir / scsi / "scsi_generic/sg2");
  std::ofstream(dir / scsi / "inquiry", std::ios::binary)
      << KeptInquiry(sample.inquiry, sample.usb);
  fs::create_symlink("../../../6:0:0:0", dir / scsi / "block/sdb/device");
  fs::create_symlink("../../../6:0:0:0", dir / scsi / "scsi_generic/sg2/device");

  UdevEvent event;
  event.sysfs = dir;
  const UdevDevice scsiDevice{"6:0:0:0",
                              "scsi",
                              {{"type", "0"},
                               {"vendor", Field(sample.inquiry, 8, 8)},
                               {"model", Field(sample.inquiry, 16, 16)},
                               {"rev", Field(sample.inquiry, 32, 4)}}};
  switch (node) {
    case Node::Disk:
      event.devpath = "/" + scsi + "/block/sdb";
      event.env = {{"DEVTYPE", "disk"}};
      event.chain = {{"sdb", "block", {{"removable", "1"}, {"size", "1000000"}}}};
      break;
    case Node::Partition:
      event.devpath = "/" + scsi + "/block/sdb/sdb1";
      event.env = {{"DEVTYPE", "partition"}};
      event.chain = {{"sdb1", "block", {{"partition", "1"}}},
                     {"sdb", "block", {{"removable", "1"}}}};
      break;
    case Node::Generic:
      event.devpath = "/" + scsi + "/scsi_generic/sg2";
      event.chain = {{"sg2", "scsi_generic", {}}};
      break;
  }
  event.chain.push_back(scsiDevice);
  event.chain.push_back({"target6:0:0", "scsi", {}});
  event.chain.push_back({"host6", "scsi", {}});
  if (sample.usb) {
    event.chain.push_back({"1-1:1.0", "usb", {{"bInterfaceClass", "08"}}});
    event.chain.push_back({"1-1", "usb", {{"idVendor", "abcd"}, {"product", "Flash Disk"}}});
  } else {
    event.chain.push_back({"ata1", "ata", {}});
  }
  event.chain.push_back({"0000:00:14.0", "pci", {}});
  return event;
}

TEST(UdevRule, GivesPlugdevTheFamilysUsbDiskAndSgNodesAndNothingElse) {
  const std::string rules = ReadRules();
  ASSERT_FALSE(rules.empty());
  const Sample samples[] = {
      {"revision KDRX", true, Inquiry("KDR", "Flash Disk", "KDRX"), true},
      {"signature KDRX1234, SPC-4", true,
       Inquiry("KDR", "Flash Disk", "1.00", "KDRX1234", 44, 0x06), true},
      {"signature FFAP1234, SPC-4", true,
       Inquiry("KDR", "Flash Disk", "1.00", "FFAP1234", 44, 0x06), true},
      // Below SPC-4 the kernel keeps 36 bytes of a USB disk's INQUIRY: udev cannot see the
      // signature, and such a drive stays the group disk's (docs/USAGE.md says so).
      {"signature KDRX1234, SCSI-2", true, Inquiry("KDR", "Flash Disk", "1.00", "KDRX1234"), false},
      {"signature FFAP1234, SCSI-2", true, Inquiry("KDR", "Flash Disk", "1.00", "FFAP1234"), false},
      {"card reader", true, Inquiry("Generic", "USB Reader", "01.A"), true},
      {"foreign stick", true, Inquiry("OTHERCO", "Flash", "1.00"), false},
      {"foreign stick, short INQUIRY", true, Inquiry("OTHERCO", "Flash", "1.00", "", 36), false},
      {"signature cut short", true, Inquiry("KDR", "Flash Disk", "1.00", "KDRX1234", 40, 0x06),
       false},
      {"signature off by one", true, Inquiry("KDR", "Flash Disk", "1.00", "KDRX1235", 44, 0x06),
       false},
      {"signature in lower case", true, Inquiry("KDR", "Flash Disk", "1.00", "kdrx1234", 44, 0x06),
       false},
      {"revision KDRX1", true, Inquiry("KDR", "Flash Disk", "KDR1"), false},
      {"reader of another revision", true, Inquiry("Generic", "USB Reader", "01.B"), false},
      {"another reader", true, Inquiry("Generic", "USB Reader 2", "01.A"), false},
      {"SATA disk, revision KDRX", false, Inquiry("ATA", "SSD", "KDRX"), false},
      {"SATA disk, signature", false, Inquiry("ATA", "SSD", "1.00", "KDRX1234"), false},
  };
  for (const Sample& sample : samples) {
    for (const Node node : {Node::Disk, Node::Generic, Node::Partition}) {
      TempDir dir;
      const UdevEvent event = EventFor(sample, node, dir.path());
      std::string error;
      const auto outcome = ApplyUdevRules(rules, event, error);
      const std::string what = std::string(sample.name) + " " + event.chain.front().kernel;
      ASSERT_TRUE(outcome) << what << ": " << error;
      if (sample.family && node != Node::Partition) {
        EXPECT_EQ(outcome->group, "plugdev") << what;
        EXPECT_EQ(outcome->mode, "0660") << what;
      } else {
        EXPECT_FALSE(outcome->group) << what;
        EXPECT_FALSE(outcome->mode) << what;
      }
      // The raw INQUIRY data is read only for the whole disk or sg node of a USB disk.
      if (!sample.usb || node == Node::Partition) {
        EXPECT_TRUE(outcome->programs.empty()) << what;
      }
    }
  }
}

TEST(UdevRule, LeavesANodeAloneOnRemoval) {
  TempDir dir;
  UdevEvent event = EventFor({"revision KDRX", true, Inquiry("KDR", "Flash Disk", "KDRX"), true},
                             Node::Disk, dir.path());
  event.action = "remove";
  std::string error;
  const auto outcome = ApplyUdevRules(ReadRules(), event, error);
  ASSERT_TRUE(outcome) << error;
  EXPECT_FALSE(outcome->group);
  EXPECT_TRUE(outcome->programs.empty());
}

}  // namespace
}  // namespace llf::test
