# Read by CTest after the tests the test programs list: the longest of them,
# started first. On a clean clone CTest has no times of its own yet and starts
# tests in their order, so these would start last, beside each other, and
# end a run loaded by the rest minutes after it. Their limit is the longer
# one a loaded sanitizer run needs (they build and open pages at the bounds
# by the dozen, each a minute or more under the sanitizer alone).
set(orv_longest_tests
    HostilePageContentTest.EveryPageOfControlsAtTheBoundsLeavesTheControlChannelFree
    HostilePageContentTest.EveryPageOfLayoutAtTheBoundsLeavesTheControlChannelFree
    HostilePageContentTest.EveryPageOfTextsInLabelsAtTheBoundsLeavesTheControlChannelFree
    HostilePageContentTest.EveryPageOfTextsInFieldsAtTheBoundsLeavesTheControlChannelFree
    HostilePageContentTest.EveryPageOfTextsOnButtonsAndInListsAtTheBoundsLeavesTheControlChannelFree
    HostilePageContentTest.EveryPageOfTextsHandedByItsScriptAtTheBoundsLeavesTheControlChannelFree
    HostilePageContentTest.PagesThatHoldTheWindowWhileBuiltAreRefused
    HostilePageContentTest.PagesOfTabsAndUnbrokenTextsLeaveTheControlChannelFree
    HostileServerTest.ClientSurvivesEveryPageAndSaysWhatItRefused
    HostileServerTest.PageThatKeepsRunningIntoItsLimitsIsClosed
    PageTableTest.EveryPageOfControlsAtTheBoundsIsBuiltWithoutAComplaint
    PageTableTest.EveryPageOfLayoutAtTheBoundsIsBuiltWithoutAComplaint
    PageTableTest.EveryPageOfTextsAtTheBoundsIsBuiltWithoutAComplaint
    PageTableTest.EveryPageOfTextsHandedByItsScriptIsBuiltWithoutAComplaint)
set_tests_properties(${orv_longest_tests} PROPERTIES COST 1000 TIMEOUT 900)
