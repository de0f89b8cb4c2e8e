// Rungs: cells resolved from address texts, handlers called as the host
// calls them, and the data table changing between scans.
#include "probe_modules.h"
#include "tlmhost/host.h"
#include "tlmhost/module.h"
#include "tlmhost/rung.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using tlmhost::Rung;

// Runs rungs against the PROBE and COPY handlers of the full probe module. A Rung joins one
// instruction to a list of address texts; a scan finds their cells in the host's data table and
// calls the handler. PROBE writes the state, argc and its call count through the cell pointers,
// and COPY reads the value passed with the cell, so the table shows afterwards what the rung
// handed over. The counts expected here start at 1, so each test relies on a load with the
// module's counter at zero.
class RungTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        module = tlmhost::Module::load(tlmhost_test::probe("probe_full"), error);
        ASSERT_NE(module, nullptr) << error;
    }
    const tlmhost::Instruction& instruction(const char* name) { return *module->instruction(name); }
    tlmhost::DataTable& table() { return host.table(); }

    // Members are destroyed in reverse order, so the module goes first and the host outlives it.
    tlmhost::Host host;
    std::unique_ptr<tlmhost::Module> module;
};

TEST_F(RungTest, CallsTheHandlerWithStateCountAndCells) {
    Rung rung(instruction("PROBE"), table(), {"N7:0", "N7:1", "N7:2"});
    EXPECT_EQ(rung.scan(true), TRUE);
    EXPECT_EQ(table().get_word("N7:0"), 1u);
    EXPECT_EQ(table().get_word("N7:1"), 3u); // argc: one cell per parameter
    EXPECT_EQ(table().get_word("N7:2"), 1u);
    // A false rung still calls the handler: the state cell drops to 0 and the count goes on to 2.
    EXPECT_EQ(rung.scan(false), FALSE);
    EXPECT_EQ(table().get_word("N7:0"), 0u);
    EXPECT_EQ(table().get_word("N7:2"), 2u);
    EXPECT_EQ(rung.params()[0].ptr.wptr, table().word_ptr(7, 0, 0));
    EXPECT_EQ(rung.params()[0].isfloat, FALSE);
}

TEST_F(RungTest, CellsPointAtTheAddressedWord) {
    Rung rung(instruction("PROBE"), table(), {"T4:1.ACC", "C5:0.PRE", "R6:2"});
    rung.scan(true);
    EXPECT_EQ(table().get_word("T4:1.ACC"), 1u);
    // The bare address names another word of the same timer, so it must stay 0 when only .ACC is
    // written.
    EXPECT_EQ(table().get_word("T4:1"), 0u);
    EXPECT_EQ(table().get_word("C5:0.PRE"), 3u);
    EXPECT_EQ(table().get_word("R6:2"), 1u);
    EXPECT_EQ(table().get_word("R6:2.LEN"), 0u);
}

// COPY takes From: out of val, not through the pointer, so the rung has to refill val before each
// call. A value kept from construction would miss 1234 and then -5.
TEST_F(RungTest, ValueIsReadAtEveryScan) {
    Rung rung(instruction("COPY"), table(), {"N7:10", "N7:11"});
    table().set_word("N7:10", 1234);
    EXPECT_EQ(rung.scan(true), FALSE); // COPY returns the isfloat of From:
    EXPECT_EQ(table().get_word("N7:11"), 1234u);
    table().set_word("N7:10", -5);
    rung.scan(true);
    EXPECT_EQ(table().get_signed("N7:11"), -5);

    Rung floats(instruction("COPY"), table(), {"F8:3", "N7:12"});
    table().set_float("F8:3", 2.5f);
    EXPECT_EQ(floats.scan(true), TRUE);
    EXPECT_EQ(floats.params()[0].ptr.fptr, table().word_ptr(8, 3, 0));
    EXPECT_FLOAT_EQ(floats.params()[0].val.fl, 2.5f);
}

TEST_F(RungTest, ResolvesTheStorageAfresh) {
    Rung rung(instruction("PROBE"), table(), {"N7:3", "N7:4", "N7:5"});
    rung.scan(true);
    // The file's storage moves when it is shrunk and grown again.
    table().resize_file(7, 6);
    table().resize_file(7, 5000);
    rung.scan(true);
    EXPECT_EQ(table().get_word("N7:5"), 2u);
    EXPECT_EQ(rung.params()[2].ptr.wptr, table().word_ptr(7, 5, 0));
    // Gone: the rung cannot run.
    table().resize_file(7, 5);
    // Five elements are 0 to 4, so N7:5 no longer exists.
    EXPECT_THROW(rung.scan(true), std::runtime_error);
    table().remove_file(7);
    EXPECT_THROW(rung.scan(true), std::runtime_error);
    table().add_file(SFT_INTEGER, 7, 10);
    rung.scan(true);
    // The count goes from 2 to 3, which shows that neither throwing scan reached the handler. The
    // same rung works again once its file is back.
    EXPECT_EQ(table().get_word("N7:5"), 3u);
}

TEST_F(RungTest, RefusesCellsThatDoNotFit) {
    EXPECT_THROW(Rung(instruction("PROBE"), table(), {"N7:0", "N7:1"}), std::invalid_argument);
    try {
        // The right number of cells, but one in a file that the table does not have. The message
        // must name the parameter, the address text and the reason.
        Rung(instruction("PROBE"), table(), {"N7:0", "N9:1", "N7:2"});
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("Argc: N9:1"), std::string::npos) << what;
        EXPECT_NE(what.find("no file N9"), std::string::npos) << what;
    }
}

} // namespace
