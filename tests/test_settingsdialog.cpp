// The settings window, pressed as a user presses it: every control writes its own key into the
// live record at once, and only when the user acts.
#include <filesystem>
#include <functional>

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "orvane/audiopage.h"
#include "orvane/globalkeys.h"
#include "orvane/settingsdialog.h"
#include "orvane/shot.h"
#include "orvane/videopage.h"
#include "orvane/widgets.h"
#include "layout.h"
#include "qtapp.h"
#include "qtwait.h"
#include "support.h"

using namespace orvane;
using nlohmann::json;
using test::pick_item;
namespace fs = std::filesystem;

namespace {

// Drives a real settings dialog over a Settings record with clicks and keys, then compares the
// record with what it held before. Each test builds a record, hands it to the dialog and finds
// widgets by settings key in `controls`, and panes by index through `navgroup` and `stack`. Writes
// are judged twice: by the record itself, often as JSON so that a stray write to another key shows
// too, and by the count of `changed` signals. The fixture's setup has to come first, since widgets
// need a running application.
class SettingsDialogTest : public ::testing::Test {
protected:
    // The application object must exist before the first widget is built. HOME is overwritten, so
    // code that reads it lands in this test's temporary folder and not in the user's own.
    void SetUp() override
    {
        test::qt_app();
        ::setenv("HOME", home.path().c_str(), 1);
    }

    // The record as its file would hold it.
    static json as_json(const Settings& s) { return json::parse(s.text()); }

    // A member, so it is built before SetUp reads its path; gtest makes a new fixture object for
    // each test, which gives each its own folder.
    test::TempDir home;
};

// `at` throws for a key with no control. A control that is not a combo comes back as null, and the
// callers use the result unchecked, so pass only keys of combos.
QComboBox* combo_of(SettingsDialog& d, const char* key)
{
    return qobject_cast<QComboBox*>(d.controls.at(key));
}

// Shows the pane that holds `w`.
void show_pane_of(SettingsDialog& d, QWidget* w)
{
    // Climbs from the widget itself through its parents. `indexOf` gives -1 for whatever is not a
    // page of the stack, so only the page around `w` matches. This relies on a pane's button id
    // being its index in the stack.
    for (QWidget* p = w; p; p = p->parentWidget())
        if (const int at = d.stack->indexOf(p); at >= 0)
            d.navgroup->button(at)->click();
}

// The stored value as the combo's item key would be stored.
json item_json(const QVariant& v)
{
    // The type has to survive, because JSON compares 24 and "24" as different: an Int item becomes
    // a number, a Bool item true or false, and the rest text.
    switch (v.typeId()) {
    case QMetaType::Int:
        return v.toInt();
    case QMetaType::Bool:
        return v.toBool();
    default:
        return v.toString().toStdString();
    }
}

}  // namespace

// Shown at once and closed: nothing written, whatever odd values the record holds; odd numbers
// show the first item and stay stored until the user picks one (odd texts are read as the
// default).
TEST_F(SettingsDialogTest, OpeningAndClosingChangesNothing)
{
    struct Case {
        const char* key;
        json stored;
        const char* shown;
    } cases[] = {
        {"encoder", "h264_nvenc", "자동 (하드웨어 우선)"},
        {"fps", 50, "15"},
        {"quality", "ultra", "보통 · 화질과 크기의 균형"},
        {"ink_fade", 7, "끄기 · 지울 때까지 남긴다"},
        {"out_size", "900p", "원본"},
        {"countdown", 4, "바로"},
        {"webcam_device", "Gone Cam", "웹캠 없음"},
    };
    Settings s;
    // Starts from a complete default record and replaces only the keys of the cases, so nothing
    // else in it is odd.
    json stored = as_json(s);
    for (const Case& c : cases)
        stored[c.key] = c.stored;
    ASSERT_TRUE(s.read(stored.dump()));
    // Taken after reading, not from the JSON that went in: "ultra" has already become "normal" by
    // now, and that replacement must not count as a write by the dialog.
    const std::string before = s.text();

    SettingsDialog d(s, nullptr, {}, false);
    QSignalSpy changed(&d, &SettingsDialog::changed);
    d.show();
    // Every pane is visited, because merely showing one must not write either; the signal count
    // further down covers these clicks as well.
    for (int pane = 0; pane < d.navgroup->buttons().size(); ++pane)
        QTest::mouseClick(d.navgroup->button(pane), Qt::LeftButton);
    for (const Case& c : cases)
        EXPECT_EQ(combo_of(d, c.key)->currentText().toStdString(), c.shown) << c.key;
    QTest::mouseClick(d.btn_close, Qt::LeftButton);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(s.text(), before);
    EXPECT_EQ(changed.count(), 0);

    // Once picked, the shown item is what is stored.
    SettingsDialog again(s, nullptr, {}, false);
    again.show();
    // The item picked is the one already shown, so the combo's index need not change. The write
    // has to follow the user's choice, not a change of index.
    pick_item(combo_of(again, "encoder"), 0);
    EXPECT_EQ(s.encoder, "auto");
    // One step down starts from the item shown, 15, and not from the stored 50, so it lands on 24.
    QTest::keyClick(combo_of(again, "fps"), Qt::Key_Down);
    EXPECT_EQ(s.fps, 24);
    // With no cameras the placeholder is the only item and already current, yet picking it must
    // still replace "Gone Cam".
    pick_item(combo_of(again, "webcam_device"), 0);
    EXPECT_EQ(s.webcam_device, "") << "the placeholder stores an empty name";
    EXPECT_EQ(s.quality, "normal") << "read as the default, and untouched";
}

// The pages' lists offer only texts that the settings file keeps at the next start.
TEST(SettingsChoices, PagesOfferOnlyWhatTheFileKeeps)
{
    // Collects the first half of each pair in a choice table, in table order. It is generic
    // because the tables do not all keep their keys in the same type.
    auto keys = [](const auto& table) {
        std::vector<std::string> out;
        for (const auto& [key, label] : table) {
            // Decided at compile time: `toString` exists only on QVariant, so an ordinary `if`
            // would not compile for the tables with plain string keys.
            if constexpr (std::is_same_v<std::decay_t<decltype(key)>, QVariant>)
                out.push_back(key.toString().toStdString());
            else
                out.push_back(key);
        }
        return out;
    };
    const std::pair<const char*, std::vector<std::string>> tables[] = {
        {"quality", keys(QUALITY_CHOICES())},     {"audio_format", keys(AUDIO_FORMATS())},
        {"audio_bitrate", keys(AUDIO_BITRATES())}, {"shot_fmt", keys(FORMATS())},
        {"shot_target", keys(SHOT_TARGETS())},
    };
    for (const auto& [name, offered] : tables) {
        SCOPED_TRACE(name);
        // Whole vectors are compared, so a missing choice, an extra one or a different order fails
        // alike.
        EXPECT_EQ(offered, settings_key(name)->choices);
    }
}

// Every combo writes its own key, with the key of the item picked, and says so once.
TEST_F(SettingsDialogTest, EveryControlWritesItsOwnKey)
{
    Settings s;
    SettingsDialog d(s, nullptr, {"Cam A", "Cam B"}, true);
    QSignalSpy changed(&d, &SettingsDialog::changed);
    d.show();
    // Running total of picks. The spy is not cleared inside the loop, so the total matches only if
    // each pick gave exactly one signal.
    int writes = 0;
    for (const auto& [key, widget] : d.controls) {
        auto* cb = qobject_cast<QComboBox*>(widget);
        if (!cb)
            continue;
        SCOPED_TRACE(key);
        // What is offered is what the settings file keeps at the next start.
        if (const SettingsKey* k = settings_key(key); k && !k->choices.empty()) {
            // Only keys with a fixed list of choices are checked here; for the others there is no
            // list to compare with.
            for (int i = 0; i < cb->count(); ++i) {
                EXPECT_TRUE(k->allows(cb->itemData(i).toString().toStdString())) << cb->itemData(i).toString().toStdString();
            }
        }
        show_pane_of(d, cb);
        const json before = as_json(s);
        // Takes the next item and wraps at the end: with three items, index 2 goes to (2 + 1) % 3
        // = 0. Any combo with two or more items therefore gets a value other than the one shown.
        const int at = (cb->currentIndex() + 1) % cb->count();
        pick_item(cb, at);
        ++writes;
        const json after = as_json(s);
        EXPECT_EQ(after[key], item_json(cb->itemData(at)));
        EXPECT_EQ(cb->currentIndex(), at);
        // Compares the rest of the record key by key, which catches a control wired to a second
        // key as well as its own.
        for (const auto& [k, v] : after.items()) {
            if (k != key) {
                EXPECT_EQ(v, before[k]) << "only " << key << " changes, not " << k;
            }
        }
        EXPECT_EQ(changed.count(), writes);
    }
    // A floor on the number of combos tried; without it the loop would pass just as well if the
    // casts failed and every control were skipped.
    EXPECT_GE(writes, 26);

    // Switches, chips and the corner picker by a click.
    struct Click {
        const char* key;
        // A function rather than a pointer, because the thing to click differs: the control
        // itself, the last chip of a row, or one corner of the picker.
        std::function<QAbstractButton*()> button;
        // The value after one click on a fresh record. The switches expected to be false start on,
        // and `keep_raw_audio` starts off; the combo loop above has checked that it left them
        // alone.
        json expected;
    } clicks[] = {
        {"show_cursor", [&] { return qobject_cast<QAbstractButton*>(d.controls["show_cursor"]); }, false},
        {"click_effect", [&] { return qobject_cast<QAbstractButton*>(d.controls["click_effect"]); }, false},
        {"keep_raw_audio", [&] { return qobject_cast<QAbstractButton*>(d.controls["keep_raw_audio"]); }, true},
        {"marker_memo", [&] { return qobject_cast<QAbstractButton*>(d.controls["marker_memo"]); }, false},
        {"ink_save_json", [&] { return qobject_cast<QAbstractButton*>(d.controls["ink_save_json"]); }, false},
        {"hotkeys_enabled", [&] { return qobject_cast<QAbstractButton*>(d.controls["hotkeys_enabled"]); }, false},
        {"keep_awake", [&] { return qobject_cast<QAbstractButton*>(d.controls["keep_awake"]); }, false},
        {"minimize_on_start", [&] { return qobject_cast<QAbstractButton*>(d.controls["minimize_on_start"]); }, false},
        {"minibar", [&] { return qobject_cast<QAbstractButton*>(d.controls["minibar"]); }, false},
        {"sound_apply", [&] { return qobject_cast<Chips*>(d.controls["sound_apply"])->buttons().last(); }, "none"},
        {"webcam_corner", [&] { return qobject_cast<CornerPicker*>(d.controls["webcam_corner"])->button("lt"); }, "lt"},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.key);
        QAbstractButton* b = c.button();
        ASSERT_TRUE(b);
        show_pane_of(d, b);
        // The spy still holds the notices of the combo loop, so each click is measured against the
        // count just before it.
        const int before = changed.count();
        QTest::mouseClick(b, Qt::LeftButton);
        EXPECT_EQ(as_json(s)[c.key], c.expected);
        EXPECT_EQ(changed.count(), before + 1);
    }
}

// A stored name that is not in the list shows the first item: "Unplugged" shows "Cam A". The
// record keeps the old name, so opening the window while a camera is away does not forget it.
TEST_F(SettingsDialogTest, CamerasListedOrNone)
{
    struct Case {
        std::vector<std::string> cameras;
        const char* stored;
        std::vector<QString> items;
        const char* shown;
    } cases[] = {
        {{}, "Old Cam", {QStringLiteral("웹캠 없음")}, "웹캠 없음"},
        {{"Cam A", "Cam B"}, "Cam B", {QStringLiteral("Cam A"), QStringLiteral("Cam B")}, "Cam B"},
        {{"Cam A", "Cam B"}, "Unplugged", {QStringLiteral("Cam A"), QStringLiteral("Cam B")}, "Cam A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Settings s;
        s.webcam_device = c.stored;
        SettingsDialog d(s, nullptr, c.cameras, false);
        QComboBox* cb = combo_of(d, "webcam_device");
        std::vector<QString> items;
        for (int i = 0; i < cb->count(); ++i)
            items.push_back(cb->itemText(i));
        EXPECT_EQ(items, c.items);
        EXPECT_EQ(cb->currentText().toStdString(), c.shown);
        EXPECT_EQ(s.webcam_device, c.stored) << "shown, not written";
    }
}

// The screen capture label says when this ffmpeg has no Desktop Duplication, and the item stays.
TEST_F(SettingsDialogTest, DesktopDuplicationLabel)
{
    Settings s;
    for (bool dda : {true, false}) {
        SettingsDialog d(s, nullptr, {}, dda);
        QComboBox* cb = combo_of(d, "capture_mode");
        // Fatal on purpose, since item 2 is read and picked below.
        ASSERT_EQ(cb->count(), 3);
        EXPECT_EQ(cb->itemText(2), dda ? QStringLiteral("Desktop Duplication (DXGI) · 240fps, 전체화면 게임")
                                       : QStringLiteral("Desktop Duplication · 이 ffmpeg 에 ddagrab 이 없다"));
        d.show();
        pick_item(cb, 2);
        EXPECT_EQ(s.capture_mode, "dda");
        // Both rounds share one record. Without this reset it would still say "dda" in the second
        // round, and the check would pass even if the pick wrote nothing.
        s.capture_mode = "auto";
    }
}

TEST_F(SettingsDialogTest, FoldersTypedOrChosen)
{
    Settings s;
    s.output_dir = "/home/me/녹화";
    SettingsDialog d(s, nullptr, {}, false);
    QSignalSpy changed(&d, &SettingsDialog::changed);
    d.show();
    // Panes are opened by fixed position here, 6 for the folders and 7 for the scheduled start, so
    // reordering the panes means changing these numbers.
    d.navgroup->button(6)->click();
    auto* out = qobject_cast<QLineEdit*>(d.controls.at("output_dir"));
    auto* shot = qobject_cast<QLineEdit*>(d.controls.at("shot_dir"));
    EXPECT_EQ(shot->text().toStdString(), default_shot_dir()) << "the default folder when none is stored";

    // Replaces the whole text and ends with Return, on which a line edit reports that editing is
    // finished. An empty `text` leaves the field cleared.
    auto type = [&](QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        edit->insert(text);
        QTest::keyClick(edit, Qt::Key_Return);
    };
    type(out, QString());
    EXPECT_EQ(s.output_dir, "/home/me/녹화") << "an emptied folder writes the one before back";
    EXPECT_EQ(out->text(), QStringLiteral("/home/me/녹화"));
    // Putting the old folder back still counts as a write, so the whole edit gives one notice
    // although the value is the same.
    EXPECT_EQ(changed.count(), 1);
    type(out, QStringLiteral("  /tmp/새 폴더  "));
    EXPECT_EQ(s.output_dir, "/tmp/새 폴더") << "trimmed";
    // Unlike the output folder, an emptied screenshot folder stays empty in the record.
    type(shot, QString());
    EXPECT_EQ(s.shot_dir, "") << "empty means the default";

    // "변경" opens the folder chooser with its title; a chosen folder goes in and is written.
    const std::string chosen = home.path() + "/골라진";
    fs::create_directories(chosen);
    struct Button {
        QPushButton* button;
        QLineEdit* edit;
        const char* title;
        // A pointer to member lets one loop check a different field of the same record for each
        // button.
        std::string Settings::*field;
    } buttons[] = {{d.btn_output_dir, out, "저장 폴더", &Settings::output_dir},
                   {d.btn_shot_dir, shot, "스크린샷 폴더", &Settings::shot_dir}};
    for (const Button& b : buttons) {
        QString title;
        // Arranged before the click, because the click does not return until the chooser has been
        // answered.
        test::answer_folder_chooser(chosen, &title);
        QTest::mouseClick(b.button, Qt::LeftButton);
        EXPECT_EQ(title.toStdString(), b.title);
        EXPECT_EQ(s.*b.field, chosen);
        EXPECT_EQ(b.edit->text().toStdString(), chosen);
    }
    // A chooser closed without a folder changes nothing.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    const int before = changed.count();
    QTest::mouseClick(d.btn_output_dir, Qt::LeftButton);
    EXPECT_EQ(s.output_dir, chosen);
    EXPECT_EQ(changed.count(), before);

    // The scheduled start: trimmed as typed.
    d.navgroup->button(7)->click();
    type(qobject_cast<QLineEdit*>(d.controls.at("auto_start_at")), QStringLiteral(" 07:30 "));
    EXPECT_EQ(s.auto_start_at, "07:30");
}

TEST_F(SettingsDialogTest, HotkeysRecordedAndReset)
{
    Settings s;
    // Neither key is the one the reset gives, so the labels and the reset both have a visible
    // difference to show.
    s.hotkey_marker = "Ctrl+Shift+F9";
    s.hotkey_ink = "Alt+Q";
    SettingsDialog d(s, nullptr, {}, false);
    QSignalSpy changed(&d, &SettingsDialog::changed);
    d.show();
    EXPECT_EQ(d.lbl_marker_key->text(), "Ctrl+Shift+F9");
    EXPECT_EQ(d.lbl_ink_key->text(), "Alt+Q");
    d.navgroup->button(5)->click();
    auto* edit = qobject_cast<HotkeyEdit*>(d.controls.at("hotkey_marker"));
    EXPECT_EQ(edit->text(), "Ctrl+Shift+F9");
    // The click puts the field into recording; the key combination pressed next becomes the
    // hotkey.
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(s.hotkey_marker, "Ctrl+Alt+K");
    EXPECT_EQ(d.lbl_marker_key->text(), "Ctrl+Alt+K") << "the marker pane names the new key";
    EXPECT_EQ(changed.count(), 1);

    changed.clear();
    QTest::mouseClick(d.btn_reset_keys, Qt::LeftButton);
    // Only two keys were changed in this test, yet seven notices come: the reset writes every
    // hotkey, whether or not it differs.
    EXPECT_EQ(changed.count(), 7) << "one notice per key written";
    const std::pair<const char*, const char*> keys[] = {
        {"hotkey_toggle", "Ctrl+Alt+R"}, {"hotkey_pause", "Ctrl+Alt+P"}, {"hotkey_marker", "Ctrl+Alt+M"},
        {"hotkey_shot", "Ctrl+Alt+S"},   {"hotkey_ink", "Ctrl+Alt+D"},   {"hotkey_ink_pass", "Ctrl+Alt+G"},
        {"hotkey_ink_clear", "Ctrl+Alt+0"},
    };
    const json after = as_json(s);
    for (const auto& [key, label] : keys) {
        EXPECT_EQ(after[key], label) << key;
        // The record alone is not enough; the fields on screen must follow the reset too.
        EXPECT_EQ(qobject_cast<HotkeyEdit*>(d.controls.at(key))->text().toStdString(), label) << key;
    }
    EXPECT_EQ(d.lbl_ink_key->text(), "Ctrl+Alt+D");
}

TEST_F(SettingsDialogTest, SoundBackupOffGreysItsFormatAndKeepsIt)
{
    Settings s;
    s.sound_backup = true;
    s.sound_backup_fmt = "flac";
    SettingsDialog d(s, nullptr, {}, false);
    d.show();
    d.navgroup->button(1)->click();
    QComboBox* fmt = combo_of(d, "sound_backup_fmt");
    EXPECT_TRUE(fmt->isEnabled());
    QTest::mouseClick(d.controls.at("sound_backup"), Qt::LeftButton);
    EXPECT_FALSE(s.sound_backup);
    EXPECT_FALSE(fmt->isEnabled());
    // Switching the backup off only disables the format combo; the choice stays stored and shown,
    // ready for when the backup is switched on again.
    EXPECT_EQ(s.sound_backup_fmt, "flac");
    EXPECT_EQ(fmt->currentText(), "FLAC (무손실)");
    QTest::mouseClick(d.controls.at("sound_backup"), Qt::LeftButton);
    EXPECT_TRUE(fmt->isEnabled());

    // Here nobody clicks the switch, so the dialog has to set the greyed state itself while it is
    // being built.
    Settings off;
    SettingsDialog greyed(off, nullptr, {}, false);
    EXPECT_FALSE(combo_of(greyed, "sound_backup_fmt")->isEnabled()) << "greyed from the start";
}

// Each pane, at the smallest size and a larger one: nothing cut or overlapping, no page wider
// than its view. Pictures are left for a person to look at.
TEST_F(SettingsDialogTest, EveryPaneFits)
{
    Settings s;
    s.sound_backup = true;
    // A long camera name gives the width check something demanding to fit.
    SettingsDialog d(s, nullptr, {"USB 카메라 (046d:0825)"}, false);
    d.show();
    EXPECT_EQ(d.windowTitle(), "설정");
    EXPECT_EQ(d.minimumSize(), QSize(860, 620));
    for (QSize size : {d.minimumSize(), QSize(1100, 800)}) {
        d.resize(size);
        for (int pane = 0; pane < static_cast<int>(std::size(PANES)); ++pane) {
            QTest::mouseClick(d.navgroup->button(pane), Qt::LeftButton);
            // Lets the pending resize and layout events run first; otherwise the geometry measured
            // below could be that of the previous size or pane.
            QApplication::processEvents();
            ASSERT_EQ(d.stack->currentIndex(), pane);
            auto* scroll = qobject_cast<QScrollArea*>(d.stack->currentWidget());
            ASSERT_TRUE(scroll);
            QWidget* page = scroll->widget();
            const std::string name = std::string("settings-") + PANES[pane].key + "-" + std::to_string(size.width());
            test::save_picture(d, name.c_str());
            // A page wider than its viewport would be cut off or need sideways scrolling.
            EXPECT_LE(page->width(), scroll->viewport()->width()) << name;
            for (const std::string& fault : test::layout_faults(page, {}, page))
                ADD_FAILURE() << name << ": " << fault;
            // The column of pane buttons lies outside the scrolled page, so it is checked
            // separately, through the parent of its first button.
            for (const std::string& fault : test::layout_faults(d.navgroup->button(0)->parentWidget(), {}))
                ADD_FAILURE() << name << ": " << fault;
        }
    }
}
