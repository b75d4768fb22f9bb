// The web-bridge exchange against the in-process sandbox: the request as it goes out (script,
// query, upload form byte for byte), downloads written until the marker, command codes, the block
// checks and the transport failures.
#include "acks/web_bridge.h"
#include "acks/web_bridge_download.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "frame/module_context.h"
#include "frame/module_settings.h"
#include "host/host_ui.h"
#include "host_session.h"
#include "kxwefile.h"
#include "platform/files.h"
#include "platform/settings.h"
#include "sandbox/sandbox.h"
#include "sandbox/web_bridge_answers.h"
#include "support/settings_file.h"
#include "support/temp_folder.h"

namespace {

using kx::bridge::DownloadRequest;
using kx::bridge::MakeDownloadBlock;
namespace sb = kxsandbox::bridge;

class WebBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::signal(SIGPIPE, SIG_IGN);
    std::string error;
    ASSERT_TRUE(sandbox_.Start(0, &error)) << error;
    ASSERT_TRUE(kxhost::InitDataFolder(folder_.Path(), kxhost::SetupValues(), &error)) << error;
    kx::Context() = kx::ModuleContext{};
    std::snprintf(kx::Context().dataFolder, sizeof kx::Context().dataFolder, "%s", folder_.Path().c_str());
    SetSettings({{"WebBridgeHost", sandbox_.HostPort()},
                 {"CaFile", sandbox_.CaFilePath()},
                 {"HttpTimeoutSeconds", "5"}});
    bridge_.Install(sandbox_);
    SetHostUi(&ui_);
  }

  void TearDown() override {
    SetHostUi(nullptr);
    sandbox_.Stop();
    kxhost::CloseDataFolder();
    kx::Context() = kx::ModuleContext{};
    kx::ReloadModuleSettings();
  }

  void SetSettings(std::initializer_list<std::pair<const char*, std::string>> values) {
    kxtest::SetSettings(folder_.Path(), values);
  }

  DownloadRequest Request(char code) const {
    DownloadRequest r;
    r.request = code;
    r.serial = "12345";
    r.userId = "office7";
    r.password = "s3cret&req=9";
    r.hostText = "127.0.0.1 150";
    r.taxYear = 2024;
    r.productBuild = "2024.3 b17";
    r.downloadPath = DownloadPath();
    return r;
  }

  std::string DownloadPath() const { return folder_.File("ack.000"); }

  int Run(const DownloadRequest& r) {
    std::vector<unsigned char> block = MakeDownloadBlock(r);
    return EfileDownLoad(block.data());
  }

  kxtest::TempFolder folder_;
  kxsandbox::Sandbox sandbox_;
  sb::WebBridge bridge_;
  RecordingHostUi ui_;
};

TEST_F(WebBridgeTest, UploadSendsTheBlockInTheFormByteForByte) {
  const DownloadRequest r = Request('1');
  std::vector<unsigned char> block = MakeDownloadBlock(r);
  ASSERT_EQ(EfileDownLoad(block.data()), 1);

  const auto requests = sandbox_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests[0];
  EXPECT_EQ(sent.path, sb::kUploadPath);
  EXPECT_EQ(sent.target,
            "/kxnetlink/WEB2KXU.asp?uid=office7&pwd=s3cret%26req%3D9&taxYear=2024&ser=12345&host=150&req=1"
            "&newpwd=&kelvo=2024.3%20b17");
  EXPECT_EQ(sent.Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent.Header("User-Agent"), "Zarvo");

  const std::string file(reinterpret_cast<const char*>(block.data()), block.size());
  const std::string expected =
      "-----------------------------7d01bd289c0068\r\n"
      "Content-Disposition: form-data; name=\"chAction\"; length=" +
      std::to_string(block.size()) +
      "\r\n\r\n\r\n"
      "-----------------------------7d01bd289c0068\r\n"
      "Content-Disposition: form-data; name=\"chFichEDI\"; filename=\"Kx&&ierq1.000\"\r\n"
      "Content-Type: text/plain\r\n\r\n" +
      file +
      "\r\n-----------------------------7d01bd289c0068\r\n"
      "Content-Disposition: form-data; name=\"chFichierEDI\"\r\n\r\n"
      "Contenu du fichier EDI\r\n"
      "-----------------------------7d01bd289c0068\r\n"
      "Content-Disposition: form-data; name=\"submit1\"\r\n\r\n"
      "Transmettre le fichier\r\n"
      "-----------------------------7d01bd289c0068--";
  EXPECT_TRUE(sent.body == expected) << "body differs from the upload form";
  EXPECT_EQ(sent.Header("Content-Length"), std::to_string(expected.size()));

  // The bridge reads back exactly the block, and the password as the host gave it.
  const auto uploads = bridge_.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_TRUE(uploads[0].file == file);
  EXPECT_EQ(uploads[0].query.at("pwd"), "s3cret&req=9");
  EXPECT_EQ(uploads[0].query.at("req"), "1");
}

TEST_F(WebBridgeTest, DownloadWritesTheFileUntilTheMarker) {
  // A body of several pieces with no marker is the file: 13.
  std::string body;
  for (int i = 0; body.size() < 3 * kx::bridge::kPieceSize + 77; ++i) body += "ISA*00*line " + std::to_string(i) + "~\r\n";
  bridge_.QueueDownload(body);
  EXPECT_EQ(Run(Request('2')), 13);
  EXPECT_EQ(kx::platform::ReadFile(DownloadPath()), body);
  const auto sent = sandbox_.Requests().back();
  EXPECT_EQ(sent.path, sb::kDownloadPath);
  EXPECT_TRUE(sent.body.empty());

  // The marker in the third piece: the first two pieces are the file, the code is the result.
  std::string withMarker = body.substr(0, 2 * kx::bridge::kPieceSize + 100) + "~TX 42 trailing";
  bridge_.QueueDownload(withMarker);
  EXPECT_EQ(Run(Request('3')), 42);
  EXPECT_EQ(kx::platform::ReadFile(DownloadPath()), body.substr(0, 2 * kx::bridge::kPieceSize));

  // A marker cut by a piece boundary still ends the exchange and stays out of the file.
  ASSERT_TRUE(kx::platform::RemoveFile(DownloadPath()));
  bridge_.QueueDownload(body.substr(0, kx::bridge::kPieceSize - 1) + "~TX7");
  EXPECT_EQ(Run(Request('2')), 7);
  EXPECT_FALSE(kx::platform::FileExists(DownloadPath()));
}

TEST_F(WebBridgeTest, LargeDownloadStreamsToTheFile) {
  // Far more than the answer limit: only a download written as it arrives gets through.
  SetSettings({{"MaxAnswerBytes", std::to_string(1024 * 1024)}});
  std::string body(5 * 1024 * 1024 + 333, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = static_cast<char>((i * 131 + i / 4093) & 0xff);
    body[i] = c == '~' ? 'x' : c;
  }
  bridge_.QueueDownload(body);
  EXPECT_EQ(Run(Request('2')), 13);
  const std::string written = kx::platform::ReadFile(DownloadPath());
  ASSERT_EQ(written.size(), body.size());
  EXPECT_TRUE(written == body);

  // A marker deep inside, the answer going on after its code: the pieces before the marker's piece.
  const std::size_t at = 3 * 1024 * 1024 + 4321;
  bridge_.QueueDownload(body.substr(0, at) + "~TX 42 then more" + body.substr(at));
  EXPECT_EQ(Run(Request('3')), 42);
  const std::string cut = kx::platform::ReadFile(DownloadPath());
  ASSERT_EQ(cut.size(), at / kx::bridge::kPieceSize * kx::bridge::kPieceSize);
  EXPECT_TRUE(cut == body.substr(0, cut.size()));
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_EQ(kx::platform::FindFiles(folder_.Path(), "*ack.000*.*").size(), 0u);  // no temporary left
}

TEST_F(WebBridgeTest, DownloadLongerThanItsLimitEndsAsATransportFailure) {
  // A bridge that never stops sending must not fill the disk: the partial file goes, an earlier one stays.
  SetSettings({{"MaxDownloadBytes", "100000"}});
  kx::platform::WriteFileAtomic(DownloadPath(), "earlier");
  bridge_.QueueDownload(std::string(300000, 'a'));
  EXPECT_EQ(Run(Request('2')), -201);
  EXPECT_EQ(kx::platform::ReadFile(DownloadPath()), "earlier");
  EXPECT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(kx::platform::FindFiles(folder_.Path(), "*ack.000*.*").size(), 0u);
}

TEST(WebBridgeDownloadStream, AMarkerSettlesAnAnswerPastALimitShorterThanAPiece) {
  kxtest::TempFolder folder;
  const std::string path = folder.File("download");
  // An error page of 200 bytes with a code early on, under a limit of 100: the code, not a failure.
  const std::string page = "<html>~TX-12</html>" + std::string(200, ' ');
  kx::bridge::DownloadStream stream(path, 100, 100);
  EXPECT_FALSE(stream.Take(page.data(), page.size(), 500));
  EXPECT_EQ(stream.Finish(500), -12);
  // Without a marker the same length is refused, and nothing is written.
  kx::bridge::DownloadStream plain(path, 100, 100);
  EXPECT_THROW(plain.Take(page.data() + 19, page.size() - 19, 500), kx::platform::InternetError);
  EXPECT_FALSE(kx::platform::FileExists(path));
}

TEST(WebBridgePartial, APartialDownloadIsNamedSoTheIncomingScanNeverTakesIt) {
  const std::string name = kx::bridge::PartialDownloadTemplate("/data/E_IN/KX&&ACK.001");
  EXPECT_EQ(name.rfind("/data/E_IN/", 0), 0u);
  EXPECT_FALSE(kx::platform::WildcardMatch("KX&*.*", name.substr(std::strlen("/data/E_IN/"))));
  EXPECT_TRUE(kx::platform::WildcardMatch("KX&*.*", "KX&&ACK.001.AbC123"));  // the old form was taken
}

TEST_F(WebBridgeTest, DownloadMarkerAloneLeavesNoFile) {
  ASSERT_FALSE(kx::platform::FileExists(DownloadPath()));
  EXPECT_EQ(Run(Request('2')), -3);  // the sandbox has nothing to serve
  EXPECT_FALSE(kx::platform::FileExists(DownloadPath()));
  // An earlier download is not emptied by an answer that carries only the code.
  kx::platform::WriteFileAtomic(DownloadPath(), "earlier");
  EXPECT_EQ(Run(Request('3')), -3);
  EXPECT_EQ(kx::platform::ReadFile(DownloadPath()), "earlier");
}

TEST_F(WebBridgeTest, DownloadServesTheFolderFiles) {
  kxtest::TempFolder served;
  sb::WebBridgeOptions options;
  options.downloadFolder = served.Path();
  sb::WebBridge folderBridge(options);
  folderBridge.Install(sandbox_);
  kx::platform::WriteFileAtomic(served.File("a.ack"), std::string("013701 first\0x", 15));
  EXPECT_EQ(Run(Request('2')), 13);
  EXPECT_EQ(kx::platform::ReadFile(DownloadPath()), std::string("013701 first\0x", 15));
  EXPECT_FALSE(kx::platform::FileExists(served.File("a.ack")));
}

TEST_F(WebBridgeTest, CommandsGoToTheCommandScriptWithTheirCode) {
  sb::WebBridgeOptions options;
  options.commandCodes = {{'5', 0}, {'7', -1234}, {'8', 57}};
  sb::WebBridge commands(options);
  commands.Install(sandbox_);

  struct Case {
    char request;
    int expected;
  } cases[] = {{'4', 1}, {'5', 0}, {'6', 1}, {'7', -123}, {'8', 57}};
  for (const Case& c : cases) {
    DownloadRequest r = Request(c.request);
    r.newPassword = "NewPass#1_0123456789012345678901234";  // longer than 32
    EXPECT_EQ(Run(r), c.expected) << c.request;
    const auto sent = sandbox_.Requests().back();
    EXPECT_EQ(sent.path, sb::kCommandPath);
    EXPECT_TRUE(sent.body.empty());
    const auto query = commands.Queries().back();
    EXPECT_EQ(query.at("req"), std::string(1, c.request));
    // Only the password change carries the new password, cut to 32 characters.
    EXPECT_EQ(query.at("newpwd"), c.request == '6' ? "NewPass#1_0123456789012345678901" : "") << c.request;
  }
  EXPECT_FALSE(kx::platform::FileExists(DownloadPath()));

  // A command answer without the marker is a failure.
  sandbox_.Script(sb::kCommandPath, kxsandbox::Answer::Text("done"));
  EXPECT_EQ(Run(Request('4')), -201);
}

// The sandbox console prints every target; the bridge's passwords travel in it and must not show.
TEST_F(WebBridgeTest, PrintedTargetHidesBothPasswords) {
  DownloadRequest r = Request('6');
  r.newPassword = "Fresh#Pass9";
  EXPECT_EQ(Run(r), 1);
  const std::string shown = sb::MaskedTarget(sandbox_.Requests().back().target);
  EXPECT_EQ(shown,
            "/kxnetlink/WEB2KXF.asp?uid=office7&pwd=********&taxYear=2024&ser=12345&host=150&req=6"
            "&newpwd=********&kelvo=2024.3%20b17");
  EXPECT_EQ(sb::MaskedTarget("/a?pwd=&x=1&"), "/a?pwd=&x=1&");
  EXPECT_EQ(sb::MaskedTarget("/a"), "/a");
}

TEST_F(WebBridgeTest, HostNumberOutsideItsRangeBecomes200) {
  struct Case {
    const char* hostText;
    const char* sent;
  } cases[] = {{"127.0.0.1 0", "200"}, {"127.0.0.1 400", "200"}, {"127.0.0.1", "200"},
               {"127.0.0.1 1", "1"},   {"127.0.0.1 300", "300"}};
  for (const Case& c : cases) {
    DownloadRequest r = Request('4');
    r.hostText = c.hostText;
    EXPECT_EQ(Run(r), 1) << c.hostText;
    EXPECT_EQ(bridge_.Queries().back().at("host"), c.sent) << c.hostText;
  }
}

TEST_F(WebBridgeTest, MarkerCodes) {
  struct Case {
    const char* text;
    long code;
  } cases[] = {{"-3", -3}, {"  12", 12}, {"abc99999", 9999}, {"", 0}, {"x", 0}, {"7-1", 7}, {"0013", 13}};
  for (const Case& c : cases) EXPECT_EQ(kx::bridge::MarkerCode(c.text, std::strlen(c.text)), c.code) << c.text;
}

TEST_F(WebBridgeTest, BlockChecksComeBeforeAnyExchange) {
  std::vector<unsigned char> block = MakeDownloadBlock(Request('2'));
  std::vector<unsigned char> wrongMagic = block;
  wrongMagic[0] = 'X';
  EXPECT_EQ(EfileDownLoad(wrongMagic.data()), -206);
  EXPECT_EQ(EfileDownLoad(nullptr), -206);

  std::vector<unsigned char> small = block;
  small[4] = 19;  // size 275 (little-endian 0x113)
  small[5] = 1;
  small[6] = 0;
  small[7] = 0;
  EXPECT_EQ(EfileDownLoad(small.data()), -208);

  std::vector<unsigned char> badCode = block;
  badCode[kx::bridge::kRequestOffset] = '9';
  EXPECT_EQ(EfileDownLoad(badCode.data()), -207);
  badCode[kx::bridge::kRequestOffset] = '0';
  EXPECT_EQ(EfileDownLoad(badCode.data()), -207);

  // A download path offset outside the block.
  std::vector<unsigned char> badPath = block;
  badPath[8] = badPath[9] = badPath[10] = badPath[11] = 0xff;
  EXPECT_EQ(EfileDownLoad(badPath.data()), -208);

  SetSettings({{"AutodialFails", "1"}});
  EXPECT_EQ(EfileDownLoad(block.data()), -1);
  EXPECT_EQ(EfileDownLoad(badCode.data()), -1);  // the connection is checked before the request code
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(WebBridgeTest, TransportFailuresShowTheirTextWithoutPasswords) {
  // A dropped connection.
  sandbox_.Script(sb::kDownloadPath, kxsandbox::Answer::FaultOf(kxsandbox::Answer::Fault::DropConnection));
  EXPECT_EQ(Run(Request('2')), -201);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_FALSE(ui_.boxes[0].text.empty());
  EXPECT_FALSE(kx::platform::FileExists(DownloadPath()));

  // An error page is neither a file nor a code.
  sandbox_.Script(sb::kDownloadPath, kxsandbox::Answer::Text("<html>oops</html>", 500, "text/html"));
  EXPECT_EQ(Run(Request('2')), -201);
  ASSERT_EQ(ui_.boxes.size(), 2u);
  EXPECT_NE(ui_.boxes[1].text.find("500"), std::string::npos);
  EXPECT_FALSE(kx::platform::FileExists(DownloadPath()));

  // A file that cannot be created.
  DownloadRequest r = Request('2');
  r.downloadPath = folder_.File("missing/folder/ack.000");
  bridge_.QueueDownload("content");
  EXPECT_EQ(Run(r), -201);
  ASSERT_EQ(ui_.boxes.size(), 3u);

  for (const auto& box : ui_.boxes) EXPECT_EQ(box.text.find("s3cret"), std::string::npos) << box.text;
}

TEST_F(WebBridgeTest, BridgeCertificateThatDoesNotVerifyIsRefused) {
  // Another sandbox's CA does not vouch for this one.
  kxsandbox::Sandbox other;
  ASSERT_TRUE(other.Start(0));
  SetSettings({{"CaFile", other.CaFilePath()}});
  EXPECT_EQ(Run(Request('4')), -201);
  EXPECT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(sandbox_.RequestCount(), 0u);
  other.Stop();

  // With the bridge's own CA the same request goes through.
  SetSettings({{"CaFile", sandbox_.CaFilePath()}});
  EXPECT_EQ(Run(Request('4')), 1);
}

}  // namespace
