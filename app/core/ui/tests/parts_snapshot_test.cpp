// Renders every shared part in both languages and the four themes into PNG files under the
// build folder (snapshots/parts), for people to look at. The dialogs and notices are also
// checked: their texts are drawn, they lie inside the window and keep to their sizes. Arabic
// text is set in the bundled typeface.

#include <gdkmm/pixbuf.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/offscreenwindow.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/ui/format_code.hpp"
#include "app/core/ui/pages/avatar.hpp"
#include "app/core/ui/pages/brand.hpp"
#include "app/core/ui/pages/common.hpp"
#include "app/core/ui/pages/copy_button.hpp"
#include "app/core/ui/pages/copyable_text.hpp"
#include "app/core/ui/pages/empty_state.hpp"
#include "app/core/ui/pages/error_state.hpp"
#include "app/core/ui/pages/icon_tile.hpp"
#include "app/core/ui/pages/inline_notice.hpp"
#include "app/core/ui/pages/language_button.hpp"
#include "app/core/ui/pages/list_row.hpp"
#include "app/core/ui/pages/loading_state.hpp"
#include "app/core/ui/pages/ltr_text.hpp"
#include "app/core/ui/pages/ostrel_signature.hpp"
#include "app/core/ui/pages/page_body.hpp"
#include "app/core/ui/pages/page_heading.hpp"
#include "app/core/ui/pages/pane.hpp"
#include "app/core/ui/pages/row_action.hpp"
#include "app/core/ui/pages/row_group.hpp"
#include "app/core/ui/pages/section_heading.hpp"
#include "app/core/ui/pages/sign_in_required.hpp"
#include "app/core/ui/pages/status_pill.hpp"
#include "app/core/ui/pages/support_qr_code.hpp"
#include "app/core/ui/pages/tool_panel.hpp"
#include "app/core/ui/pages/typed_text.hpp"
#include "app/core/ui/tests/gui_env.hpp"
#include "platform/async/timers.hpp"
#include "platform/ui/gtk/gtk_text_clipboard.hpp"
#include "platform/ui/gtk/window_overlay.hpp"

namespace quvo::app {
namespace {

// `name` becomes part of the snapshot's file name, so two variants with the same name would
// overwrite each other's pictures.
struct Variant {
  const char *name;
  Brightness brightness;
  bool highContrast;
};

// The order matters: the dialog test picks entries 0, 1 and 3 by index, which are light, dark and
// contrast-dark.
constexpr Variant kThemes[] = {{"light", Brightness::Light, false},
                               {"dark", Brightness::Dark, false},
                               {"contrast-light", Brightness::Light, true},
                               {"contrast-dark", Brightness::Dark, true}};

// Can be called for each picture, since `create_directories` makes missing parents too and accepts
// a folder that already exists.
std::string snapshotDir() {
  const std::string dir = std::string(QUVO_BINARY_DIR) + "/snapshots/parts";
  std::filesystem::create_directories(dir);
  return dir;
}

// Everything in one page, as a page would stack them.
Gtk::Widget &buildGallery(bool arabic, ui::TextClipboard &clipboard, async::Timers &timers) {
  // The widgets here are managed, so the container each one is added to takes over its lifetime.
  // The page itself has no parent yet when it is returned; the caller has to put it into one.
  auto *page = Gtk::make_managed<PageBody>(960);
  auto pick = [arabic](const char *en, const char *ar) { return std::string(arabic ? ar : en); };

  auto *add = Gtk::make_managed<Gtk::Button>(pick("Add device", "إضافة جهاز"));
  add->get_style_context()->add_class("quvo-filled");
  page->append(*Gtk::make_managed<PageHeading>(
      pick("Devices", "الأجهزة"), pick("Computers in your workspace", "أجهزة الكمبيوتر في فريقك"),
      add));

  auto *brandRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 24);
  brandRow->pack_start(*Gtk::make_managed<Brand>(), Gtk::PACK_SHRINK);
  brandRow->pack_start(*Gtk::make_managed<Brand>(true), Gtk::PACK_SHRINK);
  brandRow->pack_start(*Gtk::make_managed<IconTile>("computer-symbolic"), Gtk::PACK_SHRINK);
  brandRow->pack_start(*Gtk::make_managed<Avatar>(pick("sam", "سامي")), Gtk::PACK_SHRINK);
  // The edge case of a name without any character to take an initial from.
  brandRow->pack_start(*Gtk::make_managed<Avatar>(""), Gtk::PACK_SHRINK);
  brandRow->pack_start(*Gtk::make_managed<LanguageButton>(arabic, nullptr), Gtk::PACK_SHRINK);
  auto *rail = Gtk::make_managed<Gtk::Box>();
  rail->get_style_context()->add_class("quvo-rail");
  rail->set_border_width(8);
  rail->pack_start(*Gtk::make_managed<OstrelSignature>(), Gtk::PACK_SHRINK);
  brandRow->pack_start(*rail, Gtk::PACK_SHRINK);
  page->append(*brandRow);

  page->append(*Gtk::make_managed<SectionHeading>(pick("Status", "الحالة"),
                                                  pick("Every tone", "كل الألوان")));
  auto *pills = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  pills->set_margin_top(8);
  pills->set_margin_bottom(16);
  pills->pack_start(*Gtk::make_managed<StatusPill>(pick("Online", "متصل"), true), Gtk::PACK_SHRINK);
  pills->pack_start(*Gtk::make_managed<StatusPill>(pick("Waiting", "بانتظار"), false, QuvoTone::Warning), Gtk::PACK_SHRINK);
  pills->pack_start(*Gtk::make_managed<StatusPill>(pick("Blocked", "محظور"), false, QuvoTone::Danger), Gtk::PACK_SHRINK);
  pills->pack_start(*Gtk::make_managed<StatusPill>(pick("Shared", "مشترك"), false, QuvoTone::Info), Gtk::PACK_SHRINK);
  // Leaves both the flag and the tone at their defaults, next to the pills that set them.
  pills->pack_start(*Gtk::make_managed<StatusPill>(pick("Offline", "غير متصل")), Gtk::PACK_SHRINK);
  page->append(*pills);

  auto *notices = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  notices->set_margin_bottom(16);
  auto *retry = Gtk::make_managed<Gtk::Button>(pick("Retry", "إعادة المحاولة"));
  retry->get_style_context()->add_class("quvo-outlined");
  // Passes no tone, only the flag, and is the one notice with a button; the others below vary the
  // tone instead.
  notices->pack_start(*Gtk::make_managed<InlineNotice>(
                          pick("Cannot reach your Quvo server.", "تعذّر الوصول إلى خادم قوفو."), true,
                          std::nullopt, retry),
                      Gtk::PACK_SHRINK);
  notices->pack_start(*Gtk::make_managed<InlineNotice>(pick("Sharing is on.", "المشاركة مفعّلة."), false, QuvoTone::Success), Gtk::PACK_SHRINK);
  notices->pack_start(*Gtk::make_managed<InlineNotice>(pick("Two-step sign-in is due soon.", "موعد الدخول بخطوتين قريب."), false, QuvoTone::Warning), Gtk::PACK_SHRINK);
  notices->pack_start(*Gtk::make_managed<InlineNotice>(pick("Codes expire after ten minutes.", "تنتهي الرموز بعد عشر دقائق.")), Gtk::PACK_SHRINK);
  page->append(*notices);

  auto *group = Gtk::make_managed<RowGroup>();
  auto *connect = Gtk::make_managed<Gtk::Button>(pick("Connect", "اتصال"));
  connect->get_style_context()->add_class("quvo-outlined");
  // The two rows cover different fields of `Parts`: this one has a plain subtitle, a trailing
  // action and a tap handler, the second a widget as its subtitle and neither of the other two.
  ListRow::Parts first;
  first.leading = Gtk::make_managed<IconTile>("computer-symbolic");
  first.title = pick("Office desktop", "كمبيوتر المكتب");
  first.subtitle = pick("Linux · last seen today", "لينكس · آخر ظهور اليوم");
  first.status = Gtk::make_managed<StatusPill>(pick("Online", "متصل"), true);
  first.trailing = Gtk::make_managed<RowAction>(pick("Connect to Office desktop", "الاتصال"), *connect);
  // Does nothing when called; it is there so that the row is built with a tap handler.
  first.onTap = [] {};
  group->append(*Gtk::make_managed<ListRow>(std::move(first)));
  ListRow::Parts second;
  second.leading = Gtk::make_managed<Avatar>("Dana");
  second.title = "Dana";
  // An address is passed as a widget and not as plain subtitle text, so that it keeps its
  // left-to-right order inside the Arabic page as well.
  second.subtitleContent = Gtk::make_managed<LtrText>("dana@example.com", TextRole::BodySmall);
  second.status = Gtk::make_managed<StatusPill>(pick("Admin", "مسؤول"), false, QuvoTone::Info);
  group->append(*Gtk::make_managed<ListRow>(std::move(second)));
  page->append(*group);

  auto *codes = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  codes->pack_start(*Gtk::make_managed<LtrText>(formatCode("123456789"), TextRole::HeadlineMedium), Gtk::PACK_SHRINK);
  // Both notes are shown whatever the page's language, so one of them runs against the direction
  // of the page in each picture.
  codes->pack_start(*Gtk::make_managed<TypedText>("ملاحظة: تم إصلاح الطابعة"), Gtk::PACK_SHRINK);
  codes->pack_start(*Gtk::make_managed<TypedText>("Note: printer fixed"), Gtk::PACK_SHRINK);
  codes->pack_start(*Gtk::make_managed<CopyableText>("https://quvo.example/?help=123456789"), Gtk::PACK_SHRINK);
  auto *copy = Gtk::make_managed<CopyButton>("123 456 789", pick("Copy code", "نسخ الرمز"), clipboard, timers);
  // A child of a vertical box fills its width by default, which would stretch the button across
  // the pane.
  copy->set_halign(Gtk::ALIGN_START);
  codes->pack_start(*copy, Gtk::PACK_SHRINK);
  codes->pack_start(*Gtk::make_managed<SupportQrCode>("https://quvo.example/?help=123456789",
                                                      pick("Support link", "رابط الدعم"), 160),
                    Gtk::PACK_SHRINK);
  page->append(*Gtk::make_managed<Pane>(*codes));

  auto *states = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
  states->set_margin_top(16);
  // Gives the three states equal widths, however long their texts are.
  states->set_homogeneous(true);
  states->pack_start(*Gtk::make_managed<EmptyState>("folder-symbolic", pick("No sessions yet", "لا جلسات بعد"), pick("Sessions you join show here.", "تظهر هنا الجلسات التي تنضم إليها."), nullptr, true));
  states->pack_start(*Gtk::make_managed<LoadingState>(true));
  states->pack_start(*Gtk::make_managed<ErrorState>(pick("The server returned an unexpected response.", "أعاد الخادم ردًا غير متوقع."), "", [] {}, true));
  page->append(*states);
  auto *signIn = Gtk::make_managed<SignInRequired>(arabic, [] {});
  signIn->set_margin_top(16);
  page->append(*signIn);
  return *page;
}

// The family Pango chose for the first glyph run of the text in the widget's context.
std::string familyUsedFor(Gtk::Widget &widget, const std::string &text) {
  // The layout is made from the widget's own Pango context, so style classes and font overrides on
  // the widget affect the answer.
  auto layout = widget.create_pango_layout(text);
  PangoLayoutLine *line = pango_layout_get_line_readonly(layout->gobj(), 0);
  // An empty text has a line without runs. The result is then an empty string, which matches no
  // family name and so fails the comparison in the caller.
  if (line == nullptr || line->runs == nullptr) {
    return {};
  }
  // Only the first run is looked at. A text that Pango splits over several fonts reports the font
  // of its beginning.
  auto *run = static_cast<PangoGlyphItem *>(line->runs->data);
  PangoFontDescription *desc = pango_font_describe(run->item->analysis.font);
  // The family name belongs to `desc`, so it is copied into a string before the description is
  // freed.
  std::string family = pango_font_description_get_family(desc);
  pango_font_description_free(desc);
  return family;
}

// The texts drawn under `root` (a button's label is a label too), in tree order.
std::vector<std::string> shownTexts(Gtk::Widget &root) {
  std::vector<std::string> out;
  // A `std::function` held by reference lets the lambda call itself for the children.
  std::function<void(Gtk::Widget &)> walk = [&](Gtk::Widget &w) {
    // Stops at a widget that is hidden or not mapped, so the labels below it are left out too.
    if (!w.get_is_drawable()) {
      return;
    }
    if (auto *label = dynamic_cast<Gtk::Label *>(&w)) {
      out.push_back(label->get_text());
    }
    // Descends into buttons as well, since a button is a container and its text is a label inside
    // it.
    if (auto *container = dynamic_cast<Gtk::Container *>(&w)) {
      for (Gtk::Widget *child : container->get_children()) {
        walk(*child);
      }
    }
  };
  walk(root);
  return out;
}

::testing::AssertionResult shows(Gtk::Widget &root, const std::string &text) {
  const std::vector<std::string> all = shownTexts(root);
  // The whole text of a label has to match, so looking for "Remove" is not satisfied by the title
  // "Remove member?".
  if (std::find(all.begin(), all.end(), text) != all.end()) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "\"" << text << "\" is not drawn; drawn: "
                                       << ::testing::PrintToString(all);
}

// Where `widget` lies in `outer`, or nothing when it is not drawn.
std::optional<Gdk::Rectangle> placeIn(Gtk::Widget &widget, Gtk::Widget &outer) {
  int x = 0;
  int y = 0;
  // The translation also fails when the two widgets share no toplevel window, and the caller then
  // gets nothing instead of a position of 0,0.
  if (!widget.get_is_drawable() || !widget.translate_coordinates(outer, 0, 0, x, y)) {
    return std::nullopt;
  }
  return Gdk::Rectangle(x, y, widget.get_allocated_width(), widget.get_allocated_height());
}

// The widget lies wholly inside `outer` (a window, or a dialog's card).
::testing::AssertionResult insideOf(Gtk::Widget &widget, Gtk::Widget &outer) {
  const auto place = placeIn(widget, outer);
  if (!place) {
    return ::testing::AssertionFailure() << "not drawn";
  }
  // Touching an edge is allowed, but an empty size is not. In a window 760 wide, a card at x 140
  // with width 620 ends at exactly 760 and passes; at x 141 it would fail.
  if (place->get_x() < 0 || place->get_y() < 0 || place->get_width() <= 0 ||
      place->get_height() <= 0 ||
      place->get_x() + place->get_width() > outer.get_allocated_width() ||
      place->get_y() + place->get_height() > outer.get_allocated_height()) {
    return ::testing::AssertionFailure()
           << "at " << place->get_x() << "," << place->get_y() << " size " << place->get_width()
           << "x" << place->get_height() << " in " << outer.get_allocated_width() << "x"
           << outer.get_allocated_height();
  }
  return ::testing::AssertionSuccess();
}

// The parameter tells whether the run is in Arabic.
class PartsSnapshot : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { QUVO_REQUIRE_DISPLAY(); }
  // The default direction belongs to the whole process, so it is put back for whichever test runs
  // next, even after a failed assertion.
  void TearDown() override { Gtk::Widget::set_default_direction(Gtk::TEXT_DIR_LTR); }
};

TEST_P(PartsSnapshot, EveryPartInEachTheme) {
  const bool arabic = GetParam();
  Gtk::Widget::set_default_direction(arabic ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
  // The clipboard and the timers are handed to each gallery's copy button, so they live outside
  // the loops and outlast the galleries. Nothing advances the timers here.
  ui::GtkTextClipboard clipboard;
  async::FakeTimers timers;
  // The widths lie on either side of the 600 limit of `Breakpoints::compact`, so both page layouts
  // are drawn. With four themes that makes eight pictures for each language.
  for (int width : {760, 480}) {
    for (const Variant &variant : kThemes) {
      SCOPED_TRACE(std::string(variant.name) + " " + std::to_string(width));
      // The theme is applied before the gallery is built, so each pass draws new widgets in its
      // own colours.
      QuvoStyle::apply(QuvoDesign::theme(variant.brightness, variant.highContrast));
      Gtk::OffscreenWindow window;
      ui::WindowOverlay overlay;
      Gtk::Widget &gallery = buildGallery(arabic, clipboard, timers);
      auto *page = dynamic_cast<PageBody *>(&gallery);
      // Without scrolling in either direction the page asks for the full size of its content, so
      // the picture shows all of it and not just a visible part.
      page->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_NEVER);
      overlay.setContent(gallery);
      window.add(overlay);
      // Only the width is fixed; -1 leaves the height to the content.
      window.set_size_request(width, -1);
      window.show_all();
      testing::settle(150);
      auto pixbuf = window.get_pixbuf();
      // Stops the test here, because the pixbuf is dereferenced right after.
      ASSERT_TRUE(pixbuf);
      const std::string file = snapshotDir() + "/" + (arabic ? "ar" : "en") + "-" +
                               variant.name + "-" + std::to_string(width) + ".png";
      pixbuf->save(file, "png");
      EXPECT_TRUE(std::filesystem::exists(file));
      // Takes the overlay out of the window and the gallery out of the overlay while both still
      // exist; they are locals that end with this pass.
      window.remove();
      overlay.remove();
    }
  }
}

TEST_P(PartsSnapshot, DialogsAndNotices) {
  const bool arabic = GetParam();
  Gtk::Widget::set_default_direction(arabic ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
  for (const Variant &variant : {kThemes[0], kThemes[1], kThemes[3]}) {
    SCOPED_TRACE(variant.name);
    QuvoStyle::apply(QuvoDesign::theme(variant.brightness, variant.highContrast));
    Gtk::OffscreenWindow window;
    ui::WindowOverlay overlay;
    // Stands for the page that asks the question. Both `confirmAction` and `ToolPanel::open` get
    // only this label, and their modal appears on the overlay that holds it.
    auto *below = Gtk::make_managed<Gtk::Label>(arabic ? "الصفحة" : "Page");
    overlay.setContent(*below);
    window.add(overlay);
    // Larger than the 600 by 480 limits of `Breakpoints::fillsScreen`, so there is room around a
    // dialog.
    window.set_size_request(760, 560);
    window.show_all();
    testing::settle();
    auto task = confirmAction(*below, arabic ? "سيفقد هذا العضو الوصول إلى الفريق." : "This member loses access to the team.",
                              arabic ? "إزالة" : "Remove", arabic ? "إزالة العضو؟" : "Remove member?", true);
    // Empty means not answered yet, which differs from an answer of no.
    std::optional<bool> confirmed;
    // The lambda captures nothing on purpose: it is a temporary that is gone after this statement,
    // while its coroutine goes on waiting for the answer. The task and the reference are
    // parameters, so they are kept in the coroutine's frame. `confirmed` itself must outlive the
    // wait.
    async::spawn([](async::Task<bool> t, std::optional<bool> &out) -> async::Task<void> {
      out = co_await std::move(t);
    }(std::move(task), confirmed));
    overlay.showNotice(arabic ? "حُفظ الملف المُصدَّر." : "Export saved.");
    // An assertion and not an expectation, because the next line dereferences the modal on top. It
    // also shows that the dialog opens without waiting for a settle.
    ASSERT_EQ(overlay.modalCount(), 1u);
    // Refers to the card of the modal that is on top now. It must not be used after the dismissal
    // below, and the tool panel gets a reference of its own.
    Gtk::Widget &confirmCard = overlay.topModal()->card();
    // Laid out once the card and the notice are drawn inside the window (a loaded machine may
    // take a few frames).
    EXPECT_TRUE(testing::iterateUntil([&] {
      // Here only the truth of each result counts. The same two checks are repeated after the
      // picture is saved, where a failure prints the position and the size.
      return insideOf(confirmCard, window) && insideOf(overlay.notices(), window);
    }));
    testing::settle();
    window.get_pixbuf()->save(snapshotDir() + "/" + (arabic ? "ar" : "en") + "-confirm-" +
                                  variant.name + ".png",
                              "png");
    EXPECT_TRUE(shows(confirmCard, arabic ? "إزالة العضو؟" : "Remove member?"));
    EXPECT_TRUE(shows(confirmCard, arabic ? "سيفقد هذا العضو الوصول إلى الفريق."
                                          : "This member loses access to the team."));
    EXPECT_TRUE(shows(confirmCard, arabic ? "إزالة" : "Remove"));
    // This label was not passed to `confirmAction`; the dialog adds it in the language in use.
    EXPECT_TRUE(shows(confirmCard, arabic ? "إلغاء" : "Cancel"));
    EXPECT_TRUE(insideOf(confirmCard, window));
    // Strictly narrower, so a dialog stretched over the whole window fails even though it lies
    // inside it.
    EXPECT_LT(confirmCard.get_allocated_width(), window.get_allocated_width());
    EXPECT_TRUE(shows(overlay, arabic ? "حُفظ الملف المُصدَّر." : "Export saved."));
    EXPECT_TRUE(insideOf(overlay.notices(), window));
    // Dismissing answers the question with no.
    overlay.topModal()->dismiss();
    // The answer travels through the waiting coroutine, so the main loop gets a turn before the
    // modal count and the answer are read.
    testing::settle();
    EXPECT_EQ(overlay.modalCount(), 0u);
    // An unanswered question leaves the optional empty, which is not equal to `false`, so this
    // also proves that the coroutine was resumed.
    EXPECT_EQ(confirmed, std::optional<bool>(false));

    auto *body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    body->set_border_width(24);
    body->pack_start(*makeLabel(arabic ? "محتوى الأداة" : "Tool content", TextRole::BodyMedium));
    auto *done = Gtk::make_managed<Gtk::Button>(arabic ? "تم" : "Done");
    done->get_style_context()->add_class("quvo-filled");
    ToolPanel::Options options;
    // The limits leave 140 of the window's 760 in width and 80 of its 560 in height, so a panel
    // that ignores them can be told from one that keeps to them.
    options.maxWidth = 620;
    options.maxHeight = 480;
    ToolPanel::open(*below, arabic ? "رموز الاسترداد" : "Recovery codes", *body, {done}, options);
    ASSERT_EQ(overlay.modalCount(), 1u);
    Gtk::Widget &panel = overlay.topModal()->card();
    // The button is measured against the panel and not the window: one pushed out over the edge of
    // the card could still lie inside the window.
    EXPECT_TRUE(testing::iterateUntil(
        [&] { return insideOf(panel, window) && insideOf(*done, panel); }));
    testing::settle();
    window.get_pixbuf()->save(snapshotDir() + "/" + (arabic ? "ar" : "en") + "-tool-panel-" +
                                  variant.name + ".png",
                              "png");
    EXPECT_TRUE(shows(panel, arabic ? "رموز الاسترداد" : "Recovery codes"));
    EXPECT_TRUE(shows(panel, arabic ? "محتوى الأداة" : "Tool content"));
    EXPECT_TRUE(shows(panel, arabic ? "تم" : "Done"));
    EXPECT_TRUE(insideOf(panel, window));
    EXPECT_TRUE(insideOf(*done, panel));
    // The limits are upper bounds, so a panel that needs less room may be smaller.
    EXPECT_LE(panel.get_allocated_width(), options.maxWidth);
    EXPECT_LE(panel.get_allocated_height(), options.maxHeight);
    // The modal has to follow the default direction that was set at the start of the test.
    EXPECT_EQ(panel.get_direction(), arabic ? Gtk::TEXT_DIR_RTL : Gtk::TEXT_DIR_LTR);
    overlay.topModal()->dismiss();
    testing::settle();
    window.remove();
  }
}

// The parameter is not read, so both language runs make the same checks.
TEST_P(PartsSnapshot, ArabicTextUsesTheBundledTypeface) {
  ASSERT_FALSE(BundledFonts::folder().empty());
  Gtk::Label label;
  label.get_style_context()->add_class("quvo-text-body-medium");
  // The family asked for and the one expected back have different names: what is compared is the
  // font that Pango resolved the request to.
  Pango::FontDescription font("PlexArabic 15");
  label.override_font(font);
  EXPECT_EQ(familyUsedFor(label, "قوفو جاهز"), "IBM Plex Sans Arabic");
  // Latin text has to come from the same family, so a line that mixes both scripts does not change
  // its typeface.
  EXPECT_EQ(familyUsedFor(label, "Quvo Remote is ready"), "IBM Plex Sans Arabic");
  // The stylesheet's family list resolves to it too.
  Gtk::OffscreenWindow window;
  // From here on no font is set by hand. The label has only its text role and is shown in a
  // window, so its family comes from the style.
  ui::WindowOverlay overlay;
  auto *text = makeLabel("قوفو", TextRole::BodyMedium);
  overlay.setContent(*text);
  window.add(overlay);
  window.show_all();
  testing::settle();
  EXPECT_EQ(familyUsedFor(*text, "قوفو"), "IBM Plex Sans Arabic");
  EXPECT_FALSE(BundledFonts::licenceText().find("SIL Open Font License") == std::string::npos);
  window.remove();
}

// `false` runs first and stands for English.
INSTANTIATE_TEST_SUITE_P(Languages, PartsSnapshot, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           // These become part of the test names, which must be unique and may
                           // hold only letters, digits and underscores.
                           return info.param ? std::string("Arabic") : std::string("English");
                         });

}  // namespace
}  // namespace quvo::app
