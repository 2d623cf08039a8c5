// The session's small parts: the callback registry's operations and the phase descriptions.
#include <gtest/gtest.h>

#include <string>

#include "platform/code_page.h"
#include "termlib/callback_registry.h"
#include "termlib/phase_text.h"

namespace {

using namespace junomat;

// Two distinct functions give the registry two addresses that compare unequal, so each Take below
// shows which registration answered.
void First() {}
void Second() {}

// Entries are keyed by the (application, message) pair given as the last two arguments. A later
// Register for the same pair replaces the earlier entry, so three calls leave Size at 2. An entry
// registered with false is returned by one Take and then gone; one registered with true is
// returned on every Take.
TEST(CallbackRegistry, RegisterTakeRemoveAndAlias) {
    CCallbackRegistry registry;
    registry.Register(First, false, 1, 51);
    registry.Register(Second, true, 1, 52);
    registry.Register(Second, false, 1, 51);  // replaces the pair's entry
    EXPECT_EQ(registry.Size(), 2u);
    EXPECT_EQ(registry.Take(1, 51), &Second);
    EXPECT_EQ(registry.Take(1, 51), nullptr);  // one message only
    EXPECT_EQ(registry.Take(1, 52), &Second);
    EXPECT_EQ(registry.Take(1, 52), &Second);   // persistent
    EXPECT_EQ(registry.Take(10, 52), nullptr);  // another application

    // Alias copies the origin's entry to a new message id of the same application and returns its
    // function. The copy keeps the origin's persistence, so (1, 71) answers twice like (1, 52).
    EXPECT_EQ(registry.Alias(1, 52, 71), &Second);
    EXPECT_EQ(registry.Take(1, 71), &Second);
    EXPECT_EQ(registry.Take(1, 71), &Second);  // with the persistence of its origin
    EXPECT_EQ(registry.Alias(1, 52, 52), &Second);
    EXPECT_EQ(registry.Size(), 2u);  // onto itself only looks
    // Aliasing an origin that is not registered returns null and adds no entry under the new id.
    EXPECT_EQ(registry.Alias(10, 52, 71), nullptr);
    EXPECT_EQ(registry.Take(10, 71), nullptr);  // nothing registered for a missing origin

    // The alias still answers after its origin is removed, so Alias made an entry of its own
    // rather than a link to the origin.
    registry.Remove(1, 52);
    EXPECT_EQ(registry.Take(1, 52), nullptr);
    EXPECT_EQ(registry.Take(1, 71), &Second);
    registry.Clear();
    EXPECT_EQ(registry.Size(), 0u);
}

TEST(PhaseText, TheTableWithItsSpellingAndTheNumberedRows) {
    struct Case {
        int app, phase;
        const char* text;
    };
    const Case cases[] = {
        {1, 0, "Analiza pakietu, wybór aplikcaji PAYOPT do uruchomienia"},
        {1, 9, "Ostateczne zakończenie przetwarzania transakcji"},
        {2, 2, "Wprowadznie kodu PIN"},
        {4, 2, "Realizacja płatności za usługę deładowania eVoucher"},
        {5, 1, "Oczekiwanie na żadanie przyjęcia nowego rachunku"},
        {8, 1,
         "Oczekiwanie na żądanie przyjęcia produktu, akceptację przyjętych aktualnie produktów bądź ich "
         "anulowanie"},
        {9, 2, "Wprowadzenie danych"},
        {10, 3, "Drukowanie odcinka"},
        {1, 13, "Łączenie z hostem i autoryzacja transakcji. Próba nr: 3"},
        {10, 19, "Łączenie z hostem i autoryzacja transakcji. Próba nr: 9"},
        {4, 10, "Łączenie z hostem. Próba nr: 0"},
        {9, 11, "Łączenie z hostem. Próba nr: 1"},
        {2, 11, "Faza przetwarzania: 11"},  // fleet cards have no connection rows
        {6, 12, "Faza przetwarzania: 12"},
        {1, 256, "Zatwierdzenie wyboru dialogu. Wybór opcji: 0"},
        {10, 511, "Zatwierdzenie wyboru dialogu. Wybór opcji: 255"},
        {7, 257, "Faza przetwarzania: 257"},
        {1, 512, "Faza przetwarzania: 512"},
        {3, 0, "Faza przetwarzania: 0"},
        {1, 6, "Faza przetwarzania: 6"},
    };
    // Each text is compared byte for byte after conversion to UTF-8, so the table's spelling is
    // pinned exactly as written. The numbered rows follow from the phase: for applications 1 and
    // 10, phases 10 to 19 give attempt phase − 10 (13 gives 3). Phases 256 to 511 give option
    // phase − 256 (511 gives 255). Any pair with no row, such as (2, 11) or (1, 512), falls back
    // to the generic text with the phase number.
    for (const Case& c : cases)
        EXPECT_EQ(dl::platform::Utf16ToUtf8(PhaseText(c.app, c.phase)), c.text) << c.app << "/" << c.phase;
}

}  // namespace
