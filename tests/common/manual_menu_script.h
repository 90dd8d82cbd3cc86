#pragma once
// A page script for the end-to-end tests of the HELP menu: it opens the menu
// and chooses "Open PDF manual" in English, then switches the page to
// Japanese and does it again. It holds a screenshot back until both are done.
namespace qrvn::testing {

inline constexpr const char* kManualMenuScript =
    "(function(){window.quorvaneScreenshotReady=false;"
    "var q=function(id){return document.querySelector('[data-testid=\"'+id+'\"]');};"
    "var when=function(test,then){var t=setInterval(function(){if(test()){clearInterval(t);then();}},50);};"
    "var open=function(then){when(function(){return q('manual-button');},function(){q('manual-button').click();"
    "when(function(){return q('manual-pdf');},function(){q('manual-pdf').click();"
    "when(function(){return !q('manual-pdf');},then);});});};"
    "open(function(){window.__qrvnTest.uiPrefsStore.getState().setLang('ja');"
    "setTimeout(function(){open(function(){window.quorvaneScreenshotReady=true;});},300);});})()";

}  // namespace qrvn::testing
