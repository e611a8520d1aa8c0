// Chain files: the CDF grammar (case, comments, punctuation, defaults, the
// chain-type section, action codes, MfrSpec, manufacturer checks, Path/File
// joining), writing and reading back, JCF and DCF ordering and syntax
// errors, the user part list, the identity string and the tokenizer's bounds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "confkit/core/pgmio_bitfield.h"
#include "confkit/devices/pgm_chain_element.h"
#include "confkit/devices/pgmio_devices.h"
#include "confkit/devices/pgmio_pcf_info.h"
#include "confkit/jtag/pgmio_cdf.h"
#include "confkit/objfiles/pgmio_pof.h"
#include "confkit/platform/notices.h"
#include "confkit/platform/scanlink.h"
#include "confkit/platform/tunables.h"
#include "confkit/platform/utilkit.h"
#include "test_support.h"

namespace {

// The device most chains name. kOther is a second, different one, so that swapped entries show up
// in comparisons.
const char* kFpga = "HY215F484";
const char* kOther = "DN1020SF484";

// Shares one chain, one type and one message capture among the reads of a test. The elements refer
// to devices of the process-wide index, so they are freed before the index is reset; the reset
// also keeps user devices defined by one test from reaching the next.
struct CdfFixture : ::testing::Test {
  void TearDown() override {
    pgmio_free_chain(chain);
    PGM_DEVICE_INDEX::reset();
    scanlink_reset();
  }
  // Writes an SRAM Object File of the device at dir/name.
  std::string sof(const std::string& name, const char* device = kFpga) {
    PGM_DEVICE* d = PGM_DEVICE_INDEX::lookup_device(device);
    EXPECT_NE(d, nullptr);
    // The bit count and the CFF total come from the device's own store record, so the file written
    // fits whichever device the caller names. The name must be in the index, since d is used right
    // after the check.
    const auto* rec = d->get_pcf_info()->get_first(d->get_pcf());
    uint32_t cff = 0;
    for (uint32_t l : rec->get_f2p_constants().m_crag_cff_bits) cff += l;
    PGMIO_BITFIELD b("test", rec->get_device_bit_count(), false, cff, false);
    b.set_option_reg(1);
    const std::string path = dir.file(name);
    PGMIO_POFIO writer(d, "sof");
    EXPECT_TRUE(writer.write(path, &b, d->get_name(), nullptr, nullptr));
    return path;
  }
  // Replaces the chain of the previous read, because PGMIO_CDF::read accepts only an empty vector.
  // The extension in name selects the grammar, and the capture is cleared just before the call so
  // that it holds the messages of this read alone. The type is not reset between reads.
  bool read(const std::string& text, const std::string& name = "chain.cdf") {
    pgmio_free_chain(chain);
    const std::string path = dir.file(name);
    write_text(path, text);
    capture.clear();
    return PGMIO_CDF::read(path, type, chain, callback);
  }
  static std::string head(const std::string& defaults = "DefaultMfr(7F);") {
    return "JedecChain;\n\tFileRevision(JESD32A);\n\t" + defaults + "\n";
  }
  ScratchDir dir;
  MSG_CAPTURE capture;
  // Starts as a mode other than JTAG, so a JTAG result shows that the reader assigned it.
  PGM_PROGRAMMING_MODE type = PGM_PROGRAMMING_MODE_DOWNLOAD;
  std::vector<PGM_CHAIN_ELEMENT*> chain;
  // Empty unless a test assigns it; an empty callback makes the JCF reader report a device
  // mismatch as an error.
  PGM_UPDATE_DEVICE_CALLBACK callback;
};

TEST_F(CdfFixture, KeywordsAnyCaseCommentsAndPunctuation) {
  ASSERT_TRUE(read("jedecchain;FILEREVISION(jesd32a);defaultmfr(7f);"
                   "p actioncode(ign) device/* between */partname(hy215f484)/**/mfrspec(opmask(0));"
                   "chainend;"));
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0]->get_device()->get_name(), kFpga);
  EXPECT_EQ(chain[0]->get_operation_mask(), 0u);
  EXPECT_EQ(type, PGM_PROGRAMMING_MODE_JTAG);  // no KorvexBegin section
  // Anything after ChainEnd other than KorvexBegin is ignored.
  EXPECT_TRUE(read(head() + "ChainEnd;\nwhatever ( follows \"here\""));
  EXPECT_EQ(type, PGM_PROGRAMMING_MODE_JTAG);
  EXPECT_TRUE(chain.empty());
  // A last word that ends at the end of the file keeps its last character.
  EXPECT_TRUE(read(head() + "ChainEnd"));
  // The whole chain-type section also works on one line and without a semicolon after its last
  // word.
  EXPECT_TRUE(read(head() + "ChainEnd;KorvexBegin;ChainType(asc);KorvexEnd"));
  EXPECT_EQ(type, PGM_PROGRAMMING_MODE_ASC);
  // One letter short of the keyword must fail, which shows that the end of the file does not stand
  // in for ChainEnd.
  EXPECT_FALSE(read(head() + "ChainEn"));
}

TEST_F(CdfFixture, CommentInsideQuotedPath) {
  const std::string file = sof(" h.sof");
  ASSERT_TRUE(read(head() + "P ActionCode(Cfg)\nDevice PartName(HY215F484) Path(\"" + dir.path() +
                   "/\") File(\"/*gone*/h.sof\");\nChainEnd;\n"))
      << ::testing::PrintToString(capture.identifiers());
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0]->get_path().str(), file);
  // Cfg alone, without a MfrSpec, gives operation mask 1.
  EXPECT_EQ(chain[0]->get_operation_mask(), 1u);
}

TEST_F(CdfFixture, ChainTypeSection) {
  struct Case {
    const char* word;
    PGM_PROGRAMMING_MODE type;
  } cases[] = {{"ASC", PGM_PROGRAMMING_MODE_ASC}, {"asc", PGM_PROGRAMMING_MODE_ASC},
               {"jtag", PGM_PROGRAMMING_MODE_JTAG}, {"Download", PGM_PROGRAMMING_MODE_DOWNLOAD},
               {"IN-SOCKET", PGM_PROGRAMMING_MODE_IN_SOCKET}};
  for (const auto& c : cases) {
    ASSERT_TRUE(read(head() + "ChainEnd;\nKorvexBegin;\n\tChainType(" + c.word + ");\nKorvexEnd;\n")) << c.word;
    EXPECT_EQ(type, c.type) << c.word;
  }
  // An unknown word is a syntax error and does not fall back to JTAG, which is the result only
  // when the section is absent.
  EXPECT_FALSE(read(head() + "ChainEnd;\nKorvexBegin;\n\tChainType(serial);\nKorvexEnd;\n"));
  EXPECT_TRUE(capture.has("EPGMIO_SYNTAX_ERROR"));
  // Once KorvexBegin has been read, the section must be closed. Other text after ChainEnd is
  // ignored, but here the missing KorvexEnd is an error.
  EXPECT_FALSE(read(head() + "ChainEnd;\nKorvexBegin;\n\tChainType(JTAG);\n"));
  EXPECT_TRUE(capture.has("EPGMIO_SYNTAX_ERROR"));
}

TEST_F(CdfFixture, ActionCodesMfrSpecAndManufacturer) {
  // MfrSpec makes a missing file acceptable: the device comes from the index.
  ASSERT_TRUE(read(head() + "P ActionCode(Cfg)\n\t\tDevice PartName(HY215F484) MfrSpec(OpMask(1));\nChainEnd;\n"));
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0]->get_operation_mask(), 1u);
  EXPECT_TRUE(chain[0]->get_path().empty());

  struct Bad {
    const char* what;
    std::string text;
    int line;
  };
  const std::vector<Bad> bad = {
      // The file the action code asks for is missing from the device line
      // (line 5), not from the line after the entry.
      {"cfg without file", head() + "P ActionCode(Cfg)\n\t\tDevice PartName(HY215F484);\nChainEnd;\n", 5},
      // A wrong default manufacturer is reported on its own line, not on the
      // device line that takes it.
      {"wrong default maker", "JedecChain;\nFileRevision(JESD32A);\nDefaultMfr(6E);\n\n"
                              "P ActionCode(Ign)\nDevice PartName(HY215F484);\nChainEnd;\n", 3},
      {"wrong maker in a later entry",
       head() + "P ActionCode(Ign)\nDevice PartName(HY215F484);\nP ActionCode(Ign)\nDevice\nMfrCode(6E)\n"
                "PartName(HY215F484);\nChainEnd;\n",
       8},
      {"missing part name", head() + "P ActionCode(Ign)\nDevice\nPath(\"x\");\nChainEnd;\n", 6},
      // An unknown action code is refused on its own line, also where a
      // MfrSpec gives the operation mask.
      {"unknown action", head() + "P ActionCode(Zap)\n\t\tDevice PartName(HY215F484);\nChainEnd;\n", 4},
      {"unknown action with MfrSpec",
       head() + "P ActionCode(Ign)\n\t\tDevice PartName(HY215F484) MfrSpec(OpMask(0));\n"
                "P ActionCode(Zap)\n\t\tDevice PartName(HY215F484) MfrSpec(OpMask(1));\nChainEnd;\n",
       6},
      {"other maker", head() + "P ActionCode(Ign)\nDevice MfrCode(6E) PartName(HY215F484);\nChainEnd;\n", 5},
      {"no maker", head("") + "P ActionCode(Ign)\nDevice PartName(HY215F484);\nChainEnd;\n", 5},
      {"empty part", head() + "P ActionCode(Ign)\nDevice PartName(\"\");\nChainEnd;\n", 5},
      {"missing ChainEnd", head() + "P ActionCode(Ign)\nDevice PartName(HY215F484);\n", 6},
      {"bad header", "JedecChain;\nFileRevision(JESD32B);\n", 2},
      {"child count above 8",
       head() + "P ActionCode(Ign)\nDevice PartName(HY215F484) MfrSpec(OpMask(0) Child_OpMask(9 1 1 1 1 1 1 1 1 1));\nChainEnd;\n",
       5},
  };
  for (const auto& b : bad) {
    EXPECT_FALSE(read(b.text)) << b.what;
    ASSERT_EQ(capture.messages.size(), 1u) << b.what;
    EXPECT_EQ(capture.messages[0].identifier, "EPGMIO_SYNTAX_ERROR") << b.what;
    EXPECT_NE(capture.messages[0].text.find("Line " + std::to_string(b.line) + " of"), std::string::npos)
        << b.what << ": " << capture.messages[0].text;
    EXPECT_TRUE(chain.empty()) << b.what;
  }
  // Without DefaultMfr a device line's own MfrCode suffices.
  EXPECT_TRUE(read(head("") + "P ActionCode(Ign)\nDevice MfrCode(7f) PartName(HY215F484);\nChainEnd;\n"));
  EXPECT_FALSE(read(head() + "P ActionCode(Ign)\nDevice PartName(NOSUCH1);\nChainEnd;\n"));
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_UNSUPPORTED_DEVICE"});
}

TEST_F(CdfFixture, FailureReleasesEarlierElements) {
  // The first entry is valid and has produced an element by the time the second one fails. A
  // failed read must hand back an empty chain, so the caller has nothing to free.
  EXPECT_FALSE(read(head() + "P ActionCode(Ign)\nDevice PartName(HY215F484);\n"
                    "P ActionCode(Ign)\nDevice PartName(NOSUCH1);\nChainEnd;\n"));
  EXPECT_TRUE(chain.empty());
}

TEST_F(CdfFixture, PathAndFileAreJoinedAsWritten) {
  // Path and File are joined with no separator added: "a" and "b.sof" give "ab.sof", looked up
  // beside the chain file. Since b.sof exists too, a reader that ignored Path would open it and be
  // caught by the path comparison. In the second entry the slash is part of Path.
  const std::string ab = sof("ab.sof");
  const std::string b = sof("b.sof");
  ASSERT_TRUE(read(head() + "P ActionCode(Cfg)\nDevice PartName(HY215F484) Path(\"a\") File(\"b.sof\");\n"
                   "P ActionCode(Vfy)\nDevice PartName(HY215F484) Path(\"" + dir.path() +
                   "/\") File(\"b.sof\");\nChainEnd;\n"))
      << ::testing::PrintToString(capture.identifiers());
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0]->get_path().str(), ab);
  EXPECT_EQ(chain[1]->get_path().str(), b);
  // Vfy gives mask 2, where Cfg gives 1.
  EXPECT_EQ(chain[1]->get_operation_mask(), 2u);
}

TEST_F(CdfFixture, WrittenChainReadsBackEqual) {
  const std::string f1 = sof("one.sof");
  const std::string f2 = sof("two.sof", kOther);
  // The three entries cover the three forms the writer produces: a file with Cfg, a file kept with
  // Ign, and no file at all.
  ASSERT_TRUE(read(head() + "P ActionCode(Cfg)\nDevice PartName(HY215F484) File(\"one.sof\");\n"
                   "P ActionCode(Ign)\nDevice PartName(DN1020SF484) File(\"two.sof\") MfrSpec(OpMask(8));\n"
                   "P ActionCode(Ign)\nDevice PartName(HY215F484);\nChainEnd;\n"));
  ASSERT_EQ(chain.size(), 3u);
  // 0x43 is written in decimal, as OpMask(67), next to ActionCode(Cfg).
  chain[0]->set_operation_mask(0x43);
  // The file pins.ips is never created, so reading the chain back must not depend on its presence.
  chain[0]->set_ips_path(FIO_PATH(dir.file("pins.ips")));
  const std::string out = dir.file("out.cdf");
  ASSERT_TRUE(PGMIO_CDF::write(out, PGM_PROGRAMMING_MODE_IN_SOCKET, chain));
  const std::string text = read_text(out);
  EXPECT_EQ(text.rfind("/* ", 0), 0u);
  EXPECT_NE(text.find("JedecChain;\n\tFileRevision(JESD32A);\n\tDefaultMfr(7F);\n\n"), std::string::npos);
  // The path is split after its last slash, which stays in Path because the reader joins the two
  // parts as they stand.
  EXPECT_NE(text.find("\tP ActionCode(Cfg)\n\t\tDevice PartName(HY215F484) Path(\"" + dir.path() +
                      "/\") File(\"one.sof\") MfrSpec(OpMask(67) IPSPath(\"" + dir.file("pins.ips") +
                      "\"));\n"),
            std::string::npos)
      << text;
  // With mask 8 the action is Ign, and the file moves into MfrSpec as one FullPath instead of a
  // Path and File pair.
  EXPECT_NE(text.find("\tP ActionCode(Ign)\n\t\tDevice PartName(DN1020SF484) MfrSpec(OpMask(8) FullPath(\"" + f2 +
                      "\"));\n"),
            std::string::npos)
      << text;
  // An entry without a file or operations still gets a MfrSpec, with OpMask(0).
  EXPECT_NE(text.find("\tP ActionCode(Ign)\n\t\tDevice PartName(HY215F484) MfrSpec(OpMask(0));\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nChainEnd;\n\nKorvexBegin;\n\tChainType(In-Socket);\nKorvexEnd;\n"), std::string::npos);

  // A second vector is needed because the reader wants an empty one and the first chain is still
  // compared below. It lies outside the fixture's TearDown, so the test frees it itself.
  std::vector<PGM_CHAIN_ELEMENT*> back;
  PGM_PROGRAMMING_MODE back_type = PGM_PROGRAMMING_MODE_JTAG;
  ASSERT_TRUE(PGMIO_CDF::read(out, back_type, back));
  EXPECT_EQ(back_type, PGM_PROGRAMMING_MODE_IN_SOCKET);
  ASSERT_EQ(back.size(), chain.size());
  for (size_t i = 0; i < chain.size(); ++i) {
    // Pointers can be compared here, since both chains took their devices from the same index with
    // no reset in between.
    EXPECT_EQ(back[i]->get_device(), chain[i]->get_device()) << i;
    EXPECT_EQ(back[i]->get_operation_mask(), chain[i]->get_operation_mask()) << i;
    EXPECT_EQ(back[i]->get_path().str(), chain[i]->get_path().str()) << i;
    EXPECT_EQ(back[i]->get_ips_path().str(), chain[i]->get_ips_path().str()) << i;
  }
  EXPECT_EQ(back[1]->get_operation_mask(), 8u);
  EXPECT_EQ(back[1]->get_path().str(), f2);
  pgmio_free_chain(back);

  // With this setting on, the leading comment is left out and the file starts directly with
  // JedecChain.
  CFG_SCOPED_VALUE regtest("pgmio_regtest", "on");
  ASSERT_TRUE(PGMIO_CDF::write(out, PGM_PROGRAMMING_MODE_ASC, chain));
  const std::string quiet = read_text(out);
  EXPECT_EQ(quiet.rfind("JedecChain;\n", 0), 0u);
  EXPECT_NE(quiet.find("\tChainType(asc);\n"), std::string::npos);
}

TEST_F(CdfFixture, WriteFailuresAndUnwritablePaths) {
  ASSERT_TRUE(read(head() + "P ActionCode(Ign)\nDevice PartName(HY215F484);\nChainEnd;\n"));
  EXPECT_FALSE(PGMIO_CDF::write(dir.path(), PGM_PROGRAMMING_MODE_JTAG, chain));
  EXPECT_TRUE(capture.has("EPGMIO_FILE_WRITE_ERROR"));
  // A path the reader would cut at "/*" is refused rather than written wrong.
  chain[0]->set_operation_mask(0x40);
  chain[0]->set_ips_path(FIO_PATH(dir.file("a/*b.ips")));
  capture.clear();
  const std::string out = dir.file("x.cdf");
  EXPECT_FALSE(PGMIO_CDF::write(out, PGM_PROGRAMMING_MODE_JTAG, chain));
  EXPECT_TRUE(capture.has("EPGMIO_FILE_IO_ERROR"));
  EXPECT_FALSE(FIO_FILE_SYSTEM::exists(out));
  capture.clear();
  EXPECT_TRUE(PGMIO_CDF::write(out, static_cast<PGM_PROGRAMMING_MODE>(7), {}));
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"Unsupported Chain type"});
  EXPECT_NE(read_text(out).find("\tChainType();\n"), std::string::npos);
}

TEST_F(CdfFixture, ReaderChoiceAndPreconditions) {
  EXPECT_FALSE(read("x", "chain.txt"));
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_UNSUPPORTED_CONFIG_FILE"});
  for (const char* missing : {"none.cdf", "none.jcf", "none.dcf"}) {
    capture.clear();
    EXPECT_FALSE(PGMIO_CDF::read(dir.file(missing), type, chain)) << missing;
    EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_FILE_ACCESS_ERROR"}) << missing;
  }
  ASSERT_TRUE(read(head() + "P ActionCode(Ign)\nDevice PartName(HY215F484);\nChainEnd;\n", "UPPER.CDF"));
  capture.clear();
  EXPECT_FALSE(PGMIO_CDF::read(dir.file("UPPER.CDF"), type, chain));
  EXPECT_EQ(capture.internal_errors, std::vector<std::string>{"chain.size() == 0"});
}

TEST_F(CdfFixture, JcfOrderAndIncompleteChain) {
  const std::string f = sof("one.sof");
  // Entries may come in any order; the number after the underscore sets the place. Numbers start
  // at 1 and positions at 0, so device_2 ends up at chain[1] with position 1.
  ASSERT_TRUE(read("JCF002\nJTAG_CHAIN\nDEVICE_2 " + std::string(kOther) + "\ndevice_1 HY215F484 \"" + f + "\"\n",
                   "c.jcf"))
      << ::testing::PrintToString(capture.identifiers());
  EXPECT_EQ(type, PGM_PROGRAMMING_MODE_JTAG);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0]->get_device()->get_name(), kFpga);
  EXPECT_EQ(chain[0]->get_path().str(), f);
  EXPECT_EQ(chain[1]->get_device()->get_name(), kOther);
  EXPECT_EQ(chain[1]->get_position(), 1);

  EXPECT_FALSE(read("JCF002 JTAG_CHAIN device_1 HY215F484 device_3 HY215F484\n", "c.jcf"));
  ASSERT_EQ(capture.messages.size(), 1u);
  EXPECT_EQ(capture.messages[0].identifier, "EPGMIO_INCOMPLETE_CHAIN");
  EXPECT_NE(capture.messages[0].text.find("Device number 2 is missing"), std::string::npos);
  EXPECT_TRUE(chain.empty());
  // A repeated number is also an incomplete chain: two entries claim place 1 and the second does
  // not move to place 2.
  EXPECT_FALSE(read("JCF002 JTAG_CHAIN device_1 HY215F484 device_1 HY215F484\n", "c.jcf"));
  EXPECT_TRUE(capture.has("EPGMIO_INCOMPLETE_CHAIN"));
}

TEST_F(CdfFixture, JcfSyntaxErrorsAndUserDevices) {
  struct Bad {
    const char* what;
    std::string text;
    int line;
  };
  // The line reported is the count of line feeds read up to the offending
  // word, one less when the next entry's word stands where a word is missing.
  const std::vector<Bad> bad = {
      {"header", "JCF001\nJTAG_CHAIN\n", 1},
      {"no device word", "JCF002\nJTAG_CHAIN\nthing_1 HY215F484\n", 2},
      {"part missing", "JCF002\nJTAG_CHAIN\ndevice_1\ndevice_2 HY215F484\n", 2},
      {"short definition", "JCF002\nJTAG_CHAIN\ndevice_1 MYDEV 10 0\ndevice_2 HY215F484\n", 2},
      {"bad definition", "JCF002\nJTAG_CHAIN\ndevice_1 MYDEV 10 0 xyz\n", 3},
      {"no number", "JCF002\nJTAG_CHAIN\ndevice_ HY215F484\n", 2},
  };
  for (const auto& b : bad) {
    EXPECT_FALSE(read(b.text, "c.jcf")) << b.what;
    ASSERT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_VARROW_SYNTAX_ERROR"}) << b.what;
    EXPECT_NE(capture.messages[0].text.find("line number " + std::to_string(b.line) + " "), std::string::npos)
        << b.what << ": " << capture.messages[0].text;
  }
  // A device the index does not know is defined from the JCF.
  ASSERT_TRUE(read("JCF002 JTAG_CHAIN device_1 mydev 10 0 1234567F\n", "c.jcf"))
      << ::testing::PrintToString(capture.identifiers());
  PGM_DEVICE* mine = PGM_DEVICE_INDEX::lookup_device("MYDEV");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->ir_length(), 10u);
  EXPECT_EQ(mine->jtag_info()->idcode(0).idcode, 0x1234567Fu);
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0]->get_device(), mine);
  // A different definition: without a callback the mismatch is reported.
  EXPECT_FALSE(read("JCF002 JTAG_CHAIN device_1 mydev 10 0 7654321F\n", "c.jcf"));
  ASSERT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_JCF_DEVICE_MISMATCH"});
  EXPECT_NE(capture.messages[0].text.find("JTAG ID 0x7654321F"), std::string::npos);
  // The callback is asked; "keep", "stop" and "replace".
  std::vector<std::string> asked;
  PGM_UPDATE_DEVICE_CODE answer = PGM_UPDATE_DEVICE_KEEP;
  // Both locals are captured by reference, so assigning answer changes what the next read is told.
  // For the same reason the callback must not be called after this test body ends.
  callback = [&](const std::string& name, const std::string& jcf, const std::string& db) {
    asked.push_back(name + "|" + jcf + "|" + db);
    return answer;
  };
  // With KEEP the read succeeds although the lengths differ. The callback gets the name as the JCF
  // spells it, then the JCF's value, then the index's value: 12 against 10.
  EXPECT_TRUE(read("JCF002 JTAG_CHAIN device_1 mydev 12 0 1234567F\n", "c.jcf"));
  EXPECT_EQ(asked, std::vector<std::string>{"mydev|instruction length 12|instruction length 10"});
  answer = PGM_UPDATE_DEVICE_STOP;
  EXPECT_FALSE(read("JCF002 JTAG_CHAIN device_1 mydev 12 0 1234567F\n", "c.jcf"));
  // STOP fails the read without a message, since the decision came from the caller.
  EXPECT_TRUE(capture.messages.empty());
  answer = PGM_UPDATE_DEVICE_REPLACE;
  EXPECT_TRUE(read("JCF002 JTAG_CHAIN device_1 mydev 12 0 1234567F\n", "c.jcf"))
      << ::testing::PrintToString(capture.identifiers());
  // Looked up again rather than reusing the old pointer, which need not refer to the current entry
  // after a replacement.
  mine = PGM_DEVICE_INDEX::lookup_device("MYDEV");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->ir_length(), 12u);
}

// A user device defined twice: the element of the first line holds the
// device the second line redefines, so the redefinition happens in place and
// writing the chain reads a live device (this file once reached freed memory).
TEST_F(CdfFixture, JcfUserDeviceRedefinedKeepsEarlierElementsValid) {
  callback = [](const std::string&, const std::string&, const std::string&) {
    return PGM_UPDATE_DEVICE_REPLACE;
  };
  ASSERT_TRUE(read("JCF002\nJTAG_CHAIN\ndevice_2 mydev 10 0 1284\ndevice_1 mydev 10 ! 12\xd4"
                   "4\n",
                   "twice.jcf"))
      << ::testing::PrintToString(capture.identifiers());
  PGM_DEVICE* mine = PGM_DEVICE_INDEX::lookup_device("MYDEV");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->jtag_info()->idcode(0).idcode, 0x4u);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0]->get_device(), mine);
  EXPECT_EQ(chain[1]->get_device(), mine);
  const std::string out = dir.file("twice.cdf");
  ASSERT_TRUE(PGMIO_CDF::write(out, type, chain));
  EXPECT_NE(read_text(out).find("PartName(MYDEV)"), std::string::npos);
  // The index lists the device once.
  size_t listed = 0;
  for (const auto& d : PGM_DEVICE_INDEX::get_device_list()) listed += d->get_name() == "MYDEV";
  EXPECT_EQ(listed, 1u);
}

TEST_F(CdfFixture, DcfFilesAndShortWord) {
  const std::string f = sof("design.sof");
  // The device word "anything" is in no index and is still accepted. The file name is relative and
  // resolves to the chain file's directory.
  ASSERT_TRUE(read("DCF002\nDUNNART_CHAIN\ndevice_1 anything design.sof\n", "c.dcf"))
      << ::testing::PrintToString(capture.identifiers());
  EXPECT_EQ(type, PGM_PROGRAMMING_MODE_DOWNLOAD);
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0]->get_path().str(), f);
  // No a.sof was written, and its name is only five characters long. The DCF reader answers with a
  // syntax error, not a file error.
  EXPECT_FALSE(read("DCF002\nDUNNART_CHAIN\ndevice_1 anything a.sof\n", "c.dcf"));
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_VARROW_SYNTAX_ERROR"});
  EXPECT_FALSE(read("DCF002\nDUNNART_CHAIN\ndevice_1 anything\ndevice_2 x design.sof\n", "c.dcf"));
  ASSERT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_VARROW_SYNTAX_ERROR"});
  EXPECT_NE(capture.messages[0].text.find("line number 2 "), std::string::npos) << capture.messages[0].text;
}

// A chain that names one programming file (or one device) many times loads
// it once: the later elements share the first one's bitfield and tree, in
// every chain file format, and a different file gets its own.
TEST_F(CdfFixture, RepeatedFilesAreLoadedOncePerChain) {
  const std::string a = sof("first.sof");
  const std::string b = sof("second.sof", kOther);
  const std::string cdf_line_a = "P ActionCode(Cfg) Device PartName(HY215F484) File(\"first.sof\");\n";
  const std::string cdf_line_b = "P ActionCode(Cfg) Device PartName(DN1020SF484) File(\"second.sof\");\n";
  const std::string cdf_ignored = "P ActionCode(Ign) Device PartName(HY215F484);\n";
  struct CASE {
    const char* name;
    std::string text;
  };
  const CASE cases[] = {
      {"c.cdf", head() + cdf_line_a + cdf_line_b + cdf_line_a + cdf_ignored + cdf_ignored + "ChainEnd;\n"},
      {"c.jcf", "JCF002 JTAG_CHAIN device_1 HY215F484 first.sof device_2 DN1020SF484 second.sof device_3 HY215F484 first.sof "
                "device_4 HY215F484 device_5 HY215F484\n"},
      {"c.dcf", "DCF002 DUNNART_CHAIN device_1 x first.sof device_2 x second.sof device_3 x first.sof\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(read(c.text, c.name)) << ::testing::PrintToString(capture.identifiers());
    ASSERT_GE(chain.size(), 3u);
    EXPECT_EQ(chain[0]->get_path().str(), a);
    EXPECT_EQ(chain[2]->get_path().str(), a);
    EXPECT_EQ(chain[1]->get_path().str(), b);
    ASSERT_NE(chain[0]->get_bitfield(), nullptr);
    EXPECT_EQ(chain[2]->get_bitfield(), chain[0]->get_bitfield());
    EXPECT_EQ(chain[2]->get_pcf_info(), chain[0]->get_pcf_info());
    EXPECT_NE(chain[1]->get_bitfield(), chain[0]->get_bitfield());
    EXPECT_EQ(chain[2]->get_device(), chain[0]->get_device());
    EXPECT_EQ(chain[2]->get_checksum(false), chain[0]->get_checksum(false));
    if (chain.size() == 5) {
      // Two lines of one device without a file share its tree.
      EXPECT_EQ(chain[3]->get_bitfield(), nullptr);
      EXPECT_EQ(chain[4]->get_pcf_info(), chain[3]->get_pcf_info());
      EXPECT_NE(chain[3]->get_pcf_info(), chain[0]->get_pcf_info());
    }
    // Written back, the shared elements read as their own lines.
    const std::string out = dir.file("back.cdf");
    ASSERT_TRUE(PGMIO_CDF::write(out, type, chain));
    const std::string text = read_text(out);
    size_t lines_a = 0;
    for (size_t at = text.find("first.sof\")"); at != std::string::npos; at = text.find("first.sof\")", at + 1)) {
      ++lines_a;
    }
    EXPECT_EQ(lines_a, 2u);
  }
}

// A chain file is bounded in the devices it lists, in every format.
TEST_F(CdfFixture, ChainsLongerThanTheBoundAreRefused) {
  const size_t bound = PGMIO_CDF::MAX_CHAIN_DEVICES;
  auto cdf = [](size_t n) {
    std::string text = head();
    for (size_t i = 0; i < n; ++i) text += "P ActionCode(Ign) Device PartName(HY215F484);\n";
    return text + "ChainEnd;\n";
  };
  auto positioned = [](const char* header, const char* device_words, size_t n) {
    std::string text = header;
    for (size_t i = 0; i < n; ++i) text += " device_" + std::to_string(i + 1) + device_words;
    return text + "\n";
  };
  sof("first.sof");
  struct CASE {
    const char* name;
    std::function<std::string(size_t)> text;
  };
  const CASE cases[] = {
      {"c.cdf", cdf},
      {"c.jcf", [&](size_t n) { return positioned("JCF002 JTAG_CHAIN", " HY215F484", n); }},
      {"c.dcf", [&](size_t n) { return positioned("DCF002 DUNNART_CHAIN", " x first.sof", n); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(read(c.text(bound), c.name)) << ::testing::PrintToString(capture.identifiers());
    EXPECT_EQ(chain.size(), bound);
    EXPECT_FALSE(read(c.text(bound + 1), c.name));
    EXPECT_TRUE(chain.empty());
    ASSERT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_CHAIN_TOO_LONG"});
    EXPECT_EQ(capture.messages[0].text, "Chain file " + dir.file(c.name) + " lists more than 1024 devices, more "
                                        "than a chain can hold");
  }
}

TEST_F(CdfFixture, UserPartListRoundTripAndRollback) {
  PGM_DEVICE_INDEX::get_user_device_list();
  // Parallel arrays: ids[i] belongs with masks[i], and the count of 2 passed below must not exceed
  // either length. A device with no IDCODE passes 0 and null arrays instead.
  const uint32_t ids[] = {0x11111111, 0x22222222};
  const uint32_t masks[] = {0x0FFFFFFF, 0xFFFFFFFF};
  ASSERT_TRUE(PGM_DEVICE_INDEX::define_user_device("UDEV1", 8, 2, ids, masks));
  ASSERT_TRUE(PGM_DEVICE_INDEX::define_user_device("UDEV2", 5, 0, nullptr, nullptr));
  const std::string upl = dir.file("parts.upl");
  ASSERT_TRUE(PGMIO_CDF::write_usr_parts(upl));
  const std::string text = read_text(upl);
  // IDCODEs and masks are written as eight hexadecimal digits, in lower case and without a prefix,
  // so 0x0FFFFFFF becomes 0fffffff.
  EXPECT_NE(text.find("\tP ActionCode(Ign)\n\t\tDevice PartName(UDEV1) InstructionReg(8) "
                      "MfrSpec(n_idcodes(2)JTAGId(11111111)mask(0fffffff)JTAGId(22222222)mask(ffffffff));\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nKorvexBegin;\n\tChainType(User_part_list);\nKorvexEnd;\n"), std::string::npos);

  // Describes the user-defined devices as text. The index is reset between the two snapshots, so
  // saved device pointers could not be compared afterwards.
  auto user_devices = [] {
    std::vector<std::string> out;
    for (const auto& d : PGM_DEVICE_INDEX::get_device_list()) {
      if (d->is_korvex_provided()) continue;
      std::string s = d->get_name() + " ir=" + std::to_string(d->ir_length());
      for (uint32_t i = 0; i < d->jtag_info()->n_idcodes(); ++i) {
        s += " " + std::to_string(d->jtag_info()->idcode(i).idcode) + "/" +
             std::to_string(d->jtag_info()->idcode(i).mask);
      }
      out.push_back(s);
    }
    return out;
  };
  const auto before = user_devices();
  // Definitions live both in the index and in the scan-link layer. Both are cleared, so whatever
  // appears after the read can only have come from the file.
  PGM_DEVICE_INDEX::reset();
  scanlink_reset();
  ASSERT_TRUE(user_devices().empty());
  // The last word ends at the end of the file: no semicolon, no line break.
  std::string cut = text.substr(0, text.rfind("KorvexEnd")) + "KorvexEnd";
  write_text(upl, cut);
  ASSERT_TRUE(PGMIO_CDF::read_usr_parts(upl)) << ::testing::PrintToString(capture.identifiers());
  EXPECT_EQ(user_devices(), before);

  // A failure takes this call's additions out again.
  PGM_DEVICE_INDEX::reset();
  scanlink_reset();
  // The first entry is complete and defines NEWDEV; the second one fails, so there is an addition
  // to undo.
  write_text(upl, head() + "P ActionCode(Ign)\nDevice PartName(NEWDEV) InstructionReg(4) "
                           "MfrSpec(n_idcodes(1) JTAGId(0ABCDEF1) mask(FFFFFFFF));\n"
                           "P ActionCode(Cfg)\nDevice PartName(OTHER);\nChainEnd;\n");
  capture.clear();
  EXPECT_FALSE(PGMIO_CDF::read_usr_parts(upl));
  EXPECT_TRUE(capture.has("EPGMIO_SYNTAX_ERROR"));
  EXPECT_EQ(PGM_DEVICE_INDEX::lookup_device("NEWDEV"), nullptr);
  // The rollback has to reach the scan-link layer as well: a device removed only from the index
  // would still be counted here.
  uint32_t count = 0;
  aji_get_defined_devices(&count, nullptr);
  EXPECT_EQ(count, 0u);
  // A missing list is a syntax error on line 1.
  capture.clear();
  EXPECT_FALSE(PGMIO_CDF::read_usr_parts(dir.file("none.upl")));
  ASSERT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_SYNTAX_ERROR"});
  EXPECT_NE(capture.messages[0].text.find("Line 1 of"), std::string::npos);
}

TEST_F(CdfFixture, IdentityString) {
  const std::string f = sof("one.sof");
  const std::string path = dir.file("id.cdf");
  write_text(path, head() + "P ActionCode(Cfg)\nDevice PartName(HY215F484) File(\"one.sof\");\nChainEnd;\n");
  char* text = PGMIO_CDF::get_cdf_jtag_info_str(path.c_str());
  ASSERT_NE(text, nullptr);
  // Each device adds its name, its full file path and a number, separated by commas and closed by
  // a semicolon.
  EXPECT_EQ(std::string(text), std::string(kFpga) + "," + f + ",10;");
  // The caller owns the string and returns it through this function, which takes the pointer's
  // address and sets it to null. A second call on the same variable is therefore harmless, and a
  // null address is accepted too.
  PGMIO_CDF::free_cdf_jtag_info_str(&text);
  EXPECT_EQ(text, nullptr);
  PGMIO_CDF::free_cdf_jtag_info_str(&text);
  PGMIO_CDF::free_cdf_jtag_info_str(nullptr);
  write_text(path, head() + "ChainEnd;\n");
  text = PGMIO_CDF::get_cdf_jtag_info_str(path.c_str());
  ASSERT_NE(text, nullptr);
  // A valid chain without devices gives an empty string that must still be freed. Null is kept for
  // failure, as with a missing file or a null path below.
  EXPECT_EQ(std::string(text), "");
  PGMIO_CDF::free_cdf_jtag_info_str(&text);
  EXPECT_EQ(PGMIO_CDF::get_cdf_jtag_info_str(dir.file("none.cdf").c_str()), nullptr);
  EXPECT_EQ(PGMIO_CDF::get_cdf_jtag_info_str(nullptr), nullptr);
}

TEST_F(CdfFixture, TokenizerBounds) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"comment left open before ChainEnd", head() + "/* never closed\nChainEnd;\n"},
      {"unterminated quote", head() + "P ActionCode(Ign) Device PartName(\"HY215F484"},
      {"long word after ChainEnd", head() + "ChainEnd;\n" + std::string(PGMIO_CDF_IFILE::MAX_WORD_BYTES + 1, 'a')},
      {"long word", head() + "P ActionCode(" + std::string(PGMIO_CDF_IFILE::MAX_WORD_BYTES + 1, 'a') + ")"},
      {"long quoted word", head() + "DefaultPath(\"" + std::string(PGMIO_CDF_IFILE::MAX_WORD_BYTES + 1, 'a') + "\")"},
      {"huge number", head() + "P ActionCode(Ign) Device PartName(HY215F484) MfrSpec(OpMask(99999999999));\nChainEnd;"},
  };
  for (const auto& [what, text] : cases) {
    EXPECT_FALSE(read(text)) << what;
    EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_SYNTAX_ERROR"}) << what;
  }
  // The end of the file ends a word, a quote or a comment: after ChainEnd
  // anything but KorvexBegin is ignored, also when left open.
  const std::vector<std::pair<const char*, std::string>> accepted = {
      {"comment left open after ChainEnd", head() + "ChainEnd; /* never closed"},
      {"quote left open after ChainEnd", head() + "ChainEnd;\n\"never closed\n"},
      {"words after ChainEnd", head() + "ChainEnd;\nanything (else) at all;\n"},
      {"section ending at the end of the file", head() + "ChainEnd; KorvexBegin; ChainType(asc); KorvexEnd"},
  };
  for (const auto& [what, text] : accepted) {
    EXPECT_TRUE(read(text)) << what << ": " << ::testing::PrintToString(capture.identifiers());
    EXPECT_TRUE(capture.messages.empty()) << what;
  }
  // A JCF whose last word, the file of its last device, lacks its closing quote.
  const std::string f = sof("last.sof");
  ASSERT_TRUE(read("JCF002\nJTAG_CHAIN\ndevice_1 HY215F484 \"" + f, "c.jcf"))
      << ::testing::PrintToString(capture.identifiers());
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(chain[0]->get_path().str(), f);
  pgmio_free_chain(chain);
  // A file of a gigabyte (sparse) ends at the tokenizer's limit.
  const std::string big = dir.file("big.cdf");
  write_text(big, head() + "/* ");
  ASSERT_EQ(::truncate(big.c_str(), 1ll << 30), 0);
  capture.clear();
  EXPECT_FALSE(PGMIO_CDF::read(big, type, chain));
  EXPECT_EQ(capture.identifiers(), std::vector<std::string>{"EPGMIO_SYNTAX_ERROR"});
}

}  // namespace
