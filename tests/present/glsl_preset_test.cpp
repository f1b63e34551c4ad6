// The shader-preset reader and the source assembly, without a GL context.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include <string>
#include <vector>

#include "host/util.h"
#include "present/glsl_shader.h"
#include "support/run_program.h"

namespace {

// Each test gets a fresh temporary directory of its own, which TearDown removes, so files from one
// test never reach another.
struct PresetDir : ::testing::Test {
  std::string dir;
  void SetUp() override {
    dir = make_temp_dir("preset");
    // With an empty directory every path written below would start at the filesystem root, so the
    // test stops here instead.
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override { remove_tree(dir); }
  std::string Write(const std::string &name, const std::string &text) {
    std::string path = dir + "/" + name;
    // Each '/' after the directory's own part of the path marks a parent to create, so
    // "shaders/crt/pass0.glsl" creates dir/shaders and then dir/shaders/crt; a mkdir on a
    // directory that already exists just fails, and its result is not checked.
    for (size_t at = dir.size() + 1; (at = path.find('/', at)) != std::string::npos; at++)
      mkdir(path.substr(0, at).c_str(), 0755);
    // A failed write is recorded, but the path is still returned, so the caller goes on and fails
    // at the read instead.
    EXPECT_TRUE(write_file(path, std::vector<unsigned char>(text.begin(), text.end())));
    return path;
  }
  // Parses text as a preset; the chain stays for inspection, stderr is returned.
  std::string Parse(const std::string &text, GlslShader *gs, bool *ok) {
    // Every call writes over the same p.glslp, so each case parses only its own text.
    std::string path = Write("p.glslp", text);
    // Only what the parse itself writes is captured, so the returned text holds its messages and
    // nothing else.
    testing::internal::CaptureStderr();
    *ok = GlslShader_ParsePreset(gs, path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    // Messages name the preset by its path; the table below writes it as P.
    for (size_t at; (at = err.find(path)) != std::string::npos;) err.replace(at, path.size(), "P");
    return err;
  }
};

TEST_F(PresetDir, Messages) {
  struct Case {
    const char *name;
    const char *text;
    bool ok;
    const char *err;
  };
  // Two kinds of outcome appear: a missing, misplaced or out-of-range shaders count refuses the
  // preset as a whole, while a bad later line is reported with its line number and skipped, and
  // the parse still succeeds.
  const Case kCases[] = {
      {"first key not shaders", "shader0 = a.glsl\nshaders = 1\n", false,
       "P:1: Expecting 'shaders'\nUnable to read file 'P'\n"},
      {"21 shaders", "shaders = 21\n", false, "Unable to read file 'P'\n"},
      {"0 shaders", "# comment\n\nshaders = 0\n", false, "Unable to read file 'P'\n"},
      {"no shaders line at all", "\n# nothing\n", false, "Unable to read file 'P'\n"},
      {"line without =", "shaders = 1\nshader0\n", true, "P:2: Expecting key=value\n"},
      {"filter of a pass that does not exist", "shaders = 2\nfilter_linear2 = true\n", true,
       "P:2: Unknown key 'filter_linear2'\n"},
      {"index with trailing text", "shaders = 1\nscale0x = 2\n", true, "P:2: Unknown key 'scale0x'\n"},
      {"a second textures line", "shaders = 1\ntextures = a\ntextures = b\n", true, "P:3: Unknown key 'textures'\n"},
      {"parameter value before its declaration", "shaders = 1\nGAMMA = 2\nparameters = GAMMA\n", true,
       "P:2: Unknown key 'GAMMA'\n"},
      {"keys are case-sensitive", "shaders = 1\nShader0 = a.glsl\n", true, "P:2: Unknown key 'Shader0'\n"},
      {"comments and quotes", "shaders = \"1\" # one pass\nshader0 = \"a b.glsl\n", true, ""},
  };
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a zeroed chain, so nothing parsed by an earlier case carries over.
    GlslShader gs = {};
    bool ok = false;
    EXPECT_EQ(Parse(c.text, &gs, &ok), c.err);
    EXPECT_EQ(ok, c.ok);
    // FreeParsed also runs after a refused parse, so it has to cope with a chain that is only
    // partly filled.
    GlslShader_FreeParsed(&gs);
  }
}

TEST_F(PresetDir, PassSettings) {
  GlslShader gs = {};
  bool ok = false;
  // Word values are read loosely: yes, on, 1 and true count as set, and wrap words ignore case
  // ("Repeat"). An unknown word falls back to the default instead of being reported.
  std::string err = Parse(
      "shaders = 3\n"
      "shader0 = first.glsl\n"
      "scale_type_x0 = VIEWPORT\n"
      "scale_y0 = 0.5\n"
      "wrap_mode0 = mirror\n"
      "filter_linear0 = yes\n"
      "scale_type1 = stretch\n"
      "scale1 = 2.0\n"
      "wrap_mode1 = clamp\n"
      "frame_count_mod1 = 3\n"
      "float_framebuffer1 = on\n"
      "filter_linear1 = off\n"
      "scale_type2 = absolute\n"
      "wrap_mode2 = Repeat\n"
      "srgb_framebuffer2 = 1\n"
      "mipmap_input2 = true\n"
      "alias2 = last\n",
      &gs, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(err, "");
  ASSERT_EQ(gs.n_pass, 3);
  // The passes are indexed from 1, so shader0's settings land in pass[1].
  const GlslPass &p0 = gs.pass[1], &p1 = gs.pass[2], &p2 = gs.pass[3];
  EXPECT_STREQ(p0.filename, "first.glsl");
  EXPECT_EQ(p0.scale_type_x, kGlslScaleViewport);
  EXPECT_EQ(p0.scale_type_y, kGlslScaleUnset);
  // Only scale_y0 was given, so the x scale keeps its default of 1.0.
  EXPECT_EQ(p0.scale_x, 1.0f);
  EXPECT_EQ(p0.scale_y, 0.5f);
  EXPECT_EQ(p0.wrap_mode, GL_CLAMP_TO_BORDER) << "mirror is not a wrap word";
  EXPECT_EQ(p0.filter, GL_LINEAR);
  // scale_type1 carries no axis letter and sets both axes, but the test expects x to stay unset
  // after "stretch", so that word does not set a scale type.
  EXPECT_EQ(p1.scale_type_x, kGlslScaleUnset);
  EXPECT_EQ(p1.scale_x, 2.0f);
  EXPECT_EQ(p1.scale_y, 2.0f);
  EXPECT_EQ(p1.wrap_mode, GL_CLAMP_TO_EDGE) << "the legacy clamp word means clamp to edge";
  EXPECT_EQ(p1.frame_count_mod, 3);
  EXPECT_TRUE(p1.float_framebuffer);
  // filter_linear1 = off gives GL_NEAREST, while a pass with no filter_linear line at all keeps 0,
  // as pass 2 shows below.
  EXPECT_EQ(p1.filter, GL_NEAREST);
  // scale_type2 without an axis letter sets both the x and the y type.
  EXPECT_EQ(p2.scale_type_x, kGlslScaleAbsolute);
  EXPECT_EQ(p2.scale_type_y, kGlslScaleAbsolute);
  EXPECT_EQ(p2.wrap_mode, GL_REPEAT);
  EXPECT_TRUE(p2.srgb_framebuffer);
  EXPECT_TRUE(p2.mipmap_input);
  EXPECT_EQ(p2.filter, 0) << "unset";
  GlslShader_FreeParsed(&gs);
}

TEST_F(PresetDir, TexturesAndParameters) {
  GlslShader gs = {};
  bool ok = false;
  std::string err = Parse(
      "shaders = 1\n"
      "textures = t0; t1;t2;t3;t4;t5;t6;t7;t8;t9;t10\n"
      "t1 = images/one.png\n"
      "t1_linear = true\n"
      "t1_mipmap = true\n"
      "t1_wrap_mode = repeat\n"
      "t10 = dropped.png\n"
      "parameters = GAMMA;UNUSED;GAMMA\n"
      "GAMMA = 5\n",
      &gs, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(err, "P:7: Unknown key 't10'\n") << "the eleventh texture is dropped";
  int count = 0;
  const GlslTexture *t1 = nullptr;
  // The loop counts every texture record and picks out t1 by name.
  for (const GlslTexture *t = gs.first_texture; t; t = t->next, count++)
    if (!strcmp(t->name, "t1")) t1 = t;
  EXPECT_EQ(count, 10);
  ASSERT_NE(t1, nullptr);
  EXPECT_STREQ(t1->filename, "images/one.png");
  EXPECT_EQ(t1->filter, GL_LINEAR);
  EXPECT_TRUE(t1->mipmap);
  EXPECT_EQ(t1->wrap_mode, GL_REPEAT);
  // The list's head cannot be t1, which is the only texture with settings of its own, so it shows
  // the defaults: nearest filtering and clamping to the border.
  EXPECT_EQ(gs.first_texture->filter, GL_NEAREST);
  EXPECT_EQ(gs.first_texture->wrap_mode, GL_CLAMP_TO_BORDER);
  ASSERT_NE(gs.first_param, nullptr);
  EXPECT_STREQ(gs.first_param->name, "GAMMA");
  EXPECT_TRUE(gs.first_param->has_value);
  EXPECT_EQ(gs.first_param->value, 5.0f);
  ASSERT_NE(gs.first_param->next, nullptr);
  EXPECT_STREQ(gs.first_param->next->name, "UNUSED");
  // "GAMMA;UNUSED;GAMMA" yields two records, and a name given again is skipped.
  EXPECT_EQ(gs.first_param->next->next, nullptr) << "a repeated name is declared once";

  // The shader's declaration sets the range; the preset's value stands until clamping.
  std::string shader = Write("s.glsl", "#pragma parameter GAMMA \"Gamma value\" 2.2 1.0 3.0\nvoid main() {}\n");
  ByteArray source = {};
  ASSERT_TRUE(GlslShader_ReadShaderFile(&gs, shader.c_str(), &source));
  EXPECT_EQ(std::string((char *)source.data, source.size), "void main() {}\n");
  EXPECT_EQ(gs.first_param->value, 5.0f);
  EXPECT_EQ(gs.first_param->min, 1.0f);
  EXPECT_EQ(gs.first_param->max, 3.0f);
  ByteArray_Destroy(&source);
  GlslShader_FreeParsed(&gs);
}

TEST_F(PresetDir, IncludesResolveAgainstTheIncludingFile) {
  // The including file sits in shaders/crt, so "common.inc" and "sub/deeper.inc" resolve there.
  // The decoy dir/common.inc at the top must not be read, whether the name is quoted or bare.
  Write("shaders/crt/pass0.glsl", "a\n#include \"common.inc\"\nd\n#pragma parameter K \"k\" 0.5 0 1\n");
  Write("shaders/crt/common.inc", "b\n#include sub/deeper.inc\n");
  Write("shaders/crt/sub/deeper.inc", "c");
  Write("common.inc", "wrong directory\n");
  GlslShader gs = {};
  ByteArray source = {};
  std::string pass = dir + "/shaders/crt/pass0.glsl";
  ASSERT_TRUE(GlslShader_ReadShaderFile(&gs, pass.c_str(), &source));
  // deeper.inc's "c" has no newline of its own, yet the output has "c\n", so each included line
  // ends with a newline in the assembled source.
  EXPECT_EQ(std::string((char *)source.data, source.size), "a\nb\nc\nd\n");
  ASSERT_NE(gs.first_param, nullptr);
  EXPECT_EQ(gs.first_param->value, 0.5f);
  ByteArray_Destroy(&source);
  GlslShader_FreeParsed(&gs);
}

// Include trouble refuses the whole chain with one message: a file that is already being read (a
// cycle, however long), nesting deeper than the limit, or more include files for one preset than
// the cap (files that include each other several times over, without a cycle, read exponentially
// many).
TEST_F(PresetDir, IncludeCyclesDepthAndCountRefuseTheChainWithOneMessage) {
  std::string deep;
  // With the limit L, files deep0 through deep(L+1) each include the next one and deep(L+2) ends
  // the chain, so including deep0 goes past the limit.
  for (int i = 0; i <= kGlslMaxIncludeDepth + 1; i++)
    Write("deep" + std::to_string(i) + ".inc", "d\n#include deep" + std::to_string(i + 1) + ".inc\n");
  Write("deep" + std::to_string(kGlslMaxIncludeDepth + 2) + ".inc", "end\n");
  // Each level includes the next one three times: 3^12 reads without a cap.
  for (int i = 0; i < 12; i++) {
    // fanN includes fan(N+1) three times over, so fan0 would reach fan12 3^12 = 531441 times
    // without a cap, with no cycle anywhere.
    std::string next = "#include fan" + std::to_string(i + 1) + ".inc\n";
    Write("fan" + std::to_string(i) + ".inc", next + next + next);
  }
  Write("fan12.inc", "leaf\n");
  struct Case {
    const char *name;
    std::string text;  // the pass file, "pass.glsl"
    bool ok;
    std::string message;  // the start of the one line expected ("" for none)
    std::string source;   // the assembled source when ok
  };
  const Case kCases[] = {
      {"a file that includes itself", "x\n#include pass.glsl\ny\n", false, "Include cycle: ", ""},
      {"a cycle through two other files", "#include \"c1.inc\"\n", false, "Include cycle: ", ""},
      {"the same file twice in a row is no cycle", "#include leaf.inc\n#include ./leaf.inc\n", true, "",
       "leaf\nleaf\n"},
      {"a file included by two branches is no cycle", "#include b1.inc\n#include b2.inc\n", true, "",
       "leaf\nleaf\n"},
      {"nesting one deeper than the limit", "#include deep0.inc\n", false, "Includes nested too deeply", ""},
      {"more include files than the cap", "#include fan0.inc\n", false, "Too many includes: ", ""},
      {"a missing include drops its own line only", "a\n#include none.inc\nb\n", true, "Unable to read file", "a\nb\n"},
  };
  // c1.inc includes sub/c2.inc, which names ../pass.glsl relative to sub/, so it leads back to the
  // pass file and closes a cycle through two files.
  Write("c1.inc", "#include sub/c2.inc\n");
  Write("sub/c2.inc", "#include ../pass.glsl\n");
  // leaf.inc is read twice by the cases below, once from each branch or twice in a row, so being
  // read earlier is not treated as a cycle; only a file still open in the current chain of
  // includes counts as one.
  Write("leaf.inc", "leaf\n");
  Write("b1.inc", "#include leaf.inc\n");
  Write("b2.inc", "#include leaf.inc\n");
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // pass.glsl is written again for each case, while the helper files stay the same.
    std::string pass = Write("pass.glsl", c.text);
    GlslShader gs = {};
    ByteArray source = {};
    testing::internal::CaptureStderr();
    bool ok = GlslShader_ReadShaderFile(&gs, pass.c_str(), &source);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok);
    // Refusal is a flag on the chain, set only by the include checks; the missing include case
    // reports a message but is not refused.
    EXPECT_EQ(gs.include_refused, !c.ok);
    // Even the fan case stops without reading more files than the cap allows.
    EXPECT_LE(gs.include_reads, (uint32_t)kGlslMaxIncludes);
    if (c.message.empty()) {
      EXPECT_EQ(err, "");
    } else {
      // rfind at position 0 matches only when err starts with the message, and exactly one newline
      // means exactly one line was written.
      EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    if (c.ok) {
      EXPECT_EQ(std::string((char *)source.data, source.size), c.source);
    }
    // A refused chain stays refused for its other passes.
    if (!c.ok) {
      // Once refused, the chain refuses even a pass with no includes at all.
      EXPECT_FALSE(GlslShader_ReadShaderFile(&gs, Write("other.glsl", "z\n").c_str(), &source));
    }
    ByteArray_Destroy(&source);
    GlslShader_FreeParsed(&gs);
  }
}

TEST_F(PresetDir, UnreadableFilesDeclineSoftly) {
  // A directory is not a file: both the preset and a shader source decline with the message.
  GlslShader gs = {};
  ByteArray source = {};
  // A directory can be opened by name, but it cannot be read as a file.
  mkdir((dir + "/adir").c_str(), 0755);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(GlslShader_ParsePreset(&gs, (dir + "/adir").c_str()));
  EXPECT_FALSE(GlslShader_ReadShaderFile(&gs, (dir + "/adir").c_str(), &source));
  EXPECT_FALSE(GlslShader_ParsePreset(&gs, (dir + "/missing.glslp").c_str()));
  std::string err = testing::internal::GetCapturedStderr();
  // Each of the three calls writes one message naming its own path.
  EXPECT_EQ(err, "Unable to read file '" + dir + "/adir'\nUnable to read file '" + dir + "/adir'\nUnable to read file '" +
                     dir + "/missing.glslp'\n");
  EXPECT_FALSE(gs.include_refused) << "an unreadable file is no refused include";
  ByteArray_Destroy(&source);
  GlslShader_FreeParsed(&gs);
}

// Parameters are found by name through an index: many names, names that share a hash bucket, a
// name declared again, and lookups after the index has grown several times.
TEST_F(PresetDir, ManyParametersAreEachDeclaredOnceAndFoundByName) {
  const int kCount = 5000;
  std::string list;
  // Names P0 to P4999, each followed by ';'.
  for (int i = 0; i < kCount; i++) list += "P" + std::to_string(i) + ";";
  // These three names appear a second time, and the test expects each to be declared only once.
  list += "P0;P4999;P2500";  // declared again: skipped
  std::string text = "shaders = 1\nparameters = " + list + "\n";
  // Every seventh name gets a value of the index plus one half, e.g. "P14 = 14.5".
  for (int i = 0; i < kCount; i += 7) text += "P" + std::to_string(i) + " = " + std::to_string(i) + ".5\n";
  GlslShader gs = {};
  bool ok = false;
  EXPECT_EQ(Parse(text, &gs, &ok), "");
  ASSERT_TRUE(ok);
  int n = 0;
  // The linked list keeps declaration order, and has_value is set only where the preset gave a
  // value.
  for (const GlslParam *p = gs.first_param; p; p = p->next, n++) {
    ASSERT_EQ(std::string(p->name), "P" + std::to_string(n)) << "declaration order";
    EXPECT_EQ(p->has_value, n % 7 == 0);
    if (n % 7 == 0) {
      EXPECT_EQ(p->value, (float)n + 0.5f);
    }
  }
  EXPECT_EQ(n, kCount);
  // Every name must come back from FindParam as its own record, not as another name from the same
  // bucket.
  for (int i = 0; i < kCount; i++) {
    std::string name = "P" + std::to_string(i);
    GlslParam *p = GlslShader_FindParam(&gs, name.c_str());
    ASSERT_NE(p, nullptr) << name;
    EXPECT_EQ(std::string(p->name), name);
  }
  EXPECT_EQ(GlslShader_FindParam(&gs, "P5000"), nullptr);
  // Neither an undeclared name nor the empty string matches a record.
  EXPECT_EQ(GlslShader_FindParam(&gs, ""), nullptr);
  // Declared by a shader after the preset: the same records.
  std::string shader = Write("s.glsl", "#pragma parameter P3 \"three\" 1 0 9\n#pragma parameter NEW \"n\" 2 0 9\n");
  ByteArray source = {};
  ASSERT_TRUE(GlslShader_ReadShaderFile(&gs, shader.c_str(), &source));
  EXPECT_EQ(GlslShader_FindParam(&gs, "P3")->max, 9.0f);
  ASSERT_NE(GlslShader_FindParam(&gs, "NEW"), nullptr);
  EXPECT_EQ(gs.last_param, GlslShader_FindParam(&gs, "NEW"));
  ByteArray_Destroy(&source);
  GlslShader_FreeParsed(&gs);
  // After FreeParsed the index is emptied as well, so a lookup finds nothing.
  EXPECT_EQ(GlslShader_FindParam(&gs, "P3"), nullptr);
}

}  // namespace
