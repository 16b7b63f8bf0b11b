// The statement's JSON is written without building a document, yet must be
// the very bytes a document dumps: fingerprints stored in PDFs are digests
// of them. Checked here against nlohmann::json over odd texts and numbers
// and over seeded random statements.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "cli/export.h"
#include "cli/json_text.h"

namespace qelba {
namespace {

using nlohmann::json;

// The document form, as the statement's JSON has always been made.
json RefRow(const report::RowRecord& r) {
  // The json starts as null and turns into an object at the first key. nlohmann::json keeps an
  // object's keys in a sorted map, so the order of these assignments has no effect on the dump:
  // cuota comes before v_k whichever is set first. A writer that builds no document has to put the
  // keys out in that sorted order itself.
  json j;
  // A row without a day number still has the key, with null as its value; leaving the key out
  // would change the bytes.
  j["day_number"] = r.day_number ? json(*r.day_number) : json(nullptr);
  j["date"] = r.date;
  j["periodo"] = r.periodo;
  j["concepto"] = r.concepto;
  j["v_k"] = r.v_k;
  j["v_kc"] = r.v_kc;
  j["v_i"] = r.v_i;
  // cuota goes out as a whole number, its fraction cut toward zero: 12.75 is dumped as 12. saldo
  // below keeps its fraction.
  j["cuota"] = static_cast<std::int64_t>(r.cuota);
  j["saldo"] = r.saldo;
  j["v_s"] = r.v_s;
  j["v_m"] = r.v_m;
  j["val_por"] = r.val_por;
  j["pagado"] = r.pagado;
  j["descripcion"] = r.descripcion;
  j["v_k_text"] = r.v_k_text;
  j["v_kc_text"] = r.v_kc_text;
  j["v_i_text"] = r.v_i_text;
  j["cuota_text"] = r.cuota_text;
  j["saldo_text"] = r.saldo_text;
  j["v_s_text"] = r.v_s_text;
  j["descripcion_text"] = r.descripcion_text;
  return j;
}

json RefTotals(const report::TotalsRecord& totals) {
  // Each total gives two keys, the number cut to a whole one and its text under the same name plus
  // "_text". Sorting puts v_kc before v_kt in the dump, although v_kt is added first.
  json t = json::object();
  auto total = [&t](const char* name, const report::TotalRecord& v) {
    t[name] = static_cast<std::int64_t>(v.value);
    t[std::string(name) + "_text"] = v.text;
  };
  total("v_kt", totals.v_kt);
  total("v_kc", totals.v_kc);
  total("v_it", totals.v_it);
  total("vtotal", totals.vtotal);
  total("v_st", totals.v_st);
  total("v_mt", totals.v_mt);
  total("valor", totals.valor);
  total("vlr_exc", totals.vlr_exc);
  return t;
}

// The whole document, one "statement" key around everything. A statement without rows gives an
// empty array and one without an opening gives null, so all six keys are present in either case.
json RefStatement(const report::StatementRecord& s) {
  json rows = json::array();
  for (const auto& r : s.rows) rows.push_back(RefRow(r));
  json st;
  st["apellnomb"] = s.apellnomb;
  st["fpf_descripcion"] = s.fpf_descripcion;
  st["nota"] = s.nota;
  st["opening"] = s.opening ? RefRow(*s.opening) : json(nullptr);
  st["rows"] = rows;
  st["totals"] = RefTotals(s.totals);
  json doc;
  doc["statement"] = st;
  return doc;
}

// The text in pieces, as it was written from documents before.
std::string Nested(const std::string& dumped, std::size_t depth) {
  // dump(2) indents as if the value began at column 0, so each line after the first is moved right
  // by depth. With depth 4, a member indented by 2 lands at column 6 and the closing brace at
  // column 4. Only layout line breaks are met here, since a dump writes a line break inside a
  // string as the two characters \n.
  std::string out;
  for (const char c : dumped) {
    out += c;
    if (c == '\n') out.append(depth, ' ');
  }
  return out;
}

// Lays out by hand what dump(2) makes of RefStatement, with the keys in sorted order, and dumps
// only the leaves and the single rows. A key added to the statement has to go in at its sorted
// place here as well.
std::string RefPieces(const report::StatementRecord& s) {
  std::string out = "{\n  \"statement\": {\n";
  out += "    \"apellnomb\": " + json(s.apellnomb).dump() + ",\n";
  out += "    \"fpf_descripcion\": " + json(s.fpf_descripcion).dump() + ",\n";
  out += "    \"nota\": " + json(s.nota).dump() + ",\n";
  out += "    \"opening\": " + (s.opening ? Nested(RefRow(*s.opening).dump(2), 4) : std::string("null")) + ",\n";
  // An empty array is dumped as [] on one line, so it can't go through the loop's opening and
  // closing lines.
  if (s.rows.empty()) {
    out += "    \"rows\": [],\n";
  } else {
    out += "    \"rows\": [\n";
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
      // Array elements stand at column 6, two deeper than the "rows" key, hence depth 6 here and 4
      // for the opening and the totals. The last row takes no comma.
      out += "      " + Nested(RefRow(s.rows[i]).dump(2), 6) + (i + 1 < s.rows.size() ? ",\n" : "\n");
    }
    out += "    ],\n";
  }
  out += "    \"totals\": " + Nested(RefTotals(s.totals).dump(2), 4) + "\n";
  out += "  }\n}\n";
  return out;
}

std::string Fast(std::string_view v) {
  std::string out = "x";  // something before, which must stay
  cli::json_text::AppendString(out, v);
  return out.substr(1);
}

// Texts that are well-formed UTF-8 and ones that are not (raw CP1252 bytes
// left over, overlong forms, surrogates, cut sequences).
std::vector<std::string> OddTexts() {
  // The well-formed texts include the first and last code points of each UTF-8 length and the
  // neighbours of the surrogate range; the ill-formed ones step just past them, as F4 90 80 80
  // does after F4 8F BF BF. The text with a NUL is given its length, 10, because a plain literal
  // would end at the NUL.
  std::vector<std::string> t = {
      "", "plain", "say \"hi\"", "back\\slash", "\\\"", "tab\there", "line\nbreak\r\n", "\b\f\x01\x1f\x7f",
      std::string("nul\0inside", 10), "/slash/", "ñandú café", "€ 1.000", "\xF0\x9F\x98\x80 emoji",
      "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
      "trailing  ", std::string(300, 'a') + "\"" + std::string(300, '\\'),
      // Not UTF-8:
      "caf\xE9", "\x80", "\x80\x81\x8D\x8F\x90\x9D", "\xC0\x80", "\xC1\xBF", "\xE0\x80\x80", "\xED\xA0\x80",
      "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xFF", "cut \xE2\x82", "cut \xF0\x9F\x98", "\xC3", "\xC3 x",
      "ok \xC3\xA9 then \xE9"};
  std::string every;
  for (int c = 0; c < 0x80; ++c) every += static_cast<char>(c);
  t.push_back(every);
  return t;
}

// The text (or the error) each way gives.
std::string Outcome(const std::function<std::string()>& f) {
  // The prefix keeps a text from ever equalling an error. An exception of another type isn't
  // caught and fails the test, so both writers have to throw json's own exceptions with the same
  // message.
  try {
    return "ok:" + f();
  } catch (const json::exception& e) {
    return std::string("error:") + e.what();
  }
}

TEST(JsonText, StringsAsDumped) {
  for (const std::string& t : OddTexts()) {
    // The failure message dumps with the replace handler, because a strict dump would throw on the
    // texts that are not UTF-8.
    EXPECT_EQ(Outcome([&] { return Fast(t); }), Outcome([&] { return json(t).dump(); }))
        << json(t).dump(-1, ' ', true, json::error_handler_t::replace);
  }
  // Every byte from 0x80 up, followed by every byte.
  for (int a = 0x80; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      // The closing 0x80 completes some three-byte forms, such as E2 82 80, and is a stray byte
      // after a finished pair such as C3 A9, so both acceptance and the reported error are
      // compared.
      const std::string t = {'x', static_cast<char>(a), static_cast<char>(b), static_cast<char>(0x80)};
      ASSERT_EQ(Outcome([&] { return Fast(t); }), Outcome([&] { return json(t).dump(); })) << a << " " << b;
    }
  }
}

TEST(JsonText, NumbersAsDumped) {
  const std::int64_t ints[] = {0, 1, -1, 9, 10, -10, 1234567890123, std::numeric_limits<std::int64_t>::max(),
                               std::numeric_limits<std::int64_t>::min()};
  for (const std::int64_t v : ints) {
    std::string out;
    cli::json_text::AppendInteger(out, v);
    EXPECT_EQ(out, json(v).dump());
  }
  // The list holds whole values, which keep a ".0", magnitudes around the change to exponent form,
  // the ends of the double range, and NaN and the infinities, which a dump writes as null.
  std::vector<double> reals = {0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 1.5, 100.0, -3.25, 1e15, 1e16, 1e17, 1e20,
                               1e21, 123456789012345678.0, 9007199254740993.0, 1e-4, 1e-5, 0.00012345,
                               1234567.89, -98765.4321, DBL_MAX, -DBL_MAX, DBL_MIN, DBL_TRUE_MIN, 5e-324,
                               std::nan(""), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
  std::mt19937_64 rng(20261223);
  for (int i = 0; i < 20000; ++i) {
    // Random bits taken as a double reach subnormals, NaNs and every exponent, which random
    // amounts would hardly do. The second value of each round is an amount with cents, from
    // -10000000000.00 to 9999999999.99.
    const std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    reals.push_back(d);
    reals.push_back(static_cast<double>(static_cast<std::int64_t>(rng() % 2000000000000) - 1000000000000) / 100.0);
  }
  for (const double v : reals) {
    std::string out;
    cli::json_text::AppendReal(out, v);
    ASSERT_EQ(out, json(v).dump()) << v;
  }
}

// Makes random statements from one generator. The draws follow each other in call order, so a seed
// always gives the same statements, and one more draw anywhere changes all that come after it.
class Maker {
 public:
  explicit Maker(std::uint64_t seed) : rng_(seed), texts_(OddTexts()) {
    // Only texts a dump takes: a statement's texts are UTF-8.
    std::erase_if(texts_, [](const std::string& t) {
      // rfind with position 0 tests the prefix only. A text left in that a strict dump refuses
      // would make the byte comparison throw.
      return Outcome([&] { return json(t).dump(); }).rfind("ok:", 0) != 0;
    });
    texts_.push_back("23.06.2026");
    texts_.push_back("1.234.567");
  }
  std::string Text() { return texts_[rng_() % texts_.size()]; }
  std::int64_t Whole() {
    switch (rng_() % 4) {
      case 0: return 0;
      case 1: return static_cast<std::int64_t>(rng_() % 1000000) - 500000;
      case 2: return static_cast<std::int64_t>(rng_());
      default: return static_cast<std::int64_t>(rng_() % 100000000000);
    }
  }
  // Covers zero, amounts with cents, sevenths that need all their digits (-5/7) and large whole
  // values. The third case can also give -0.0, which a dump writes with its sign.
  double Real() {
    switch (rng_() % 4) {
      case 0: return 0.0;
      case 1: return static_cast<double>(Whole() % 100000000000) / 100.0;
      case 2: return -static_cast<double>(rng_() % 1000000) / 7.0;
      default: return 1e18 * static_cast<double>(rng_() % 1000);
    }
  }
  report::RowRecord Row(bool opening) {
    report::RowRecord r;
    // An opening row has no day number and an empty date, which brings in the null case; other
    // rows get a day from -10 to 2999989.
    if (!opening) r.day_number = static_cast<std::int32_t>(rng_() % 3000000) - 10;
    r.date = opening ? "" : Text();
    for (std::string* t : {&r.periodo, &r.concepto, &r.val_por, &r.pagado, &r.descripcion, &r.v_k_text,
                           &r.v_kc_text, &r.v_i_text, &r.cuota_text, &r.saldo_text, &r.v_s_text,
                           &r.descripcion_text}) {
      *t = Text();
    }
    r.v_k = Whole();
    r.v_i = Whole();
    r.v_s = Whole();
    r.v_m = Whole();
    r.v_kc = Real();
    r.saldo = Real();
    r.cuota = Real();
    return r;
  }
  report::StatementRecord Statement() {
    report::StatementRecord s;
    if (rng_() % 3 != 0) s.opening = Row(true);
    // A quarter of the statements are given no rows outright, so the empty array comes up often;
    // the others have 0 to 39.
    const std::size_t n = rng_() % 4 == 0 ? 0 : rng_() % 40;
    for (std::size_t i = 0; i < n; ++i) s.rows.push_back(Row(false));
    for (report::TotalRecord* t : {&s.totals.v_kt, &s.totals.v_kc, &s.totals.v_it, &s.totals.vtotal,
                                   &s.totals.v_st, &s.totals.v_mt, &s.totals.valor, &s.totals.vlr_exc}) {
      t->value = Real();
      t->text = Text();
    }
    s.apellnomb = Text();
    s.nota = Text();
    s.fpf_descripcion = Text();
    return s;
  }

 private:
  std::mt19937_64 rng_;
  std::vector<std::string> texts_;
};

TEST(StatementJson, TheBytesADocumentDumps) {
  const std::uint64_t seed = 9;
  Maker make(seed);
  // The first statement is a default one, without opening or rows, whatever the seed yields.
  std::vector<report::StatementRecord> all = {report::StatementRecord{}};
  for (int i = 0; i < 300; ++i) all.push_back(make.Statement());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const report::StatementRecord& s = all[i];
    SCOPED_TRACE(testing::Message() << "seed " << seed << ", statement " << i);
    const std::string text = cli::StatementJson(s);
    ASSERT_EQ(text, RefPieces(s));
    // A dump ends without a line break and the export has one, so it is added here.
    EXPECT_EQ(text, RefStatement(s).dump(2) + "\n");
    std::string pieces;
    // Each piece is copied as it arrives, so the test relies on no view after the callback
    // returns. Where the pieces are split is left open; only their sum counts.
    cli::StatementJsonPieces(s, [&pieces](std::string_view p) { pieces += p; });
    EXPECT_EQ(pieces, text);
    for (const auto& r : s.rows) {
      ASSERT_EQ(cli::RowJson(r), RefRow(r).dump());
    }
    if (s.opening) {
      EXPECT_EQ(cli::RowJson(*s.opening), RefRow(*s.opening).dump());
    }
    EXPECT_EQ(cli::TotalsJson(s.totals), RefTotals(s.totals).dump());
  }
}

TEST(StatementJson, TextThatIsNotUtf8FailsAsADumpWould) {
  report::StatementRecord s;
  s.rows.emplace_back();
  s.rows[0].descripcion = "caf\xE9";
  // Both sides are expected to be errors, so the final line break that tells the two texts apart
  // plays no part.
  EXPECT_EQ(Outcome([&] { return cli::StatementJson(s); }), Outcome([&] { return RefStatement(s).dump(2); }));
  EXPECT_EQ(Outcome([&] { return cli::RowJson(s.rows[0]); }), Outcome([&] { return RefRow(s.rows[0]).dump(); }));
}

}  // namespace
}  // namespace qelba
