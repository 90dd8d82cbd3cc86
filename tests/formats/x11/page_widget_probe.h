#pragma once
// What the editor page's controls draw, read from inside the page by a test
// script (QUORVANE_PAGE_TEST_SCRIPT) and left in the plug-in's log: once the
// page shows, it reports its widgets as the operation of a preset action,
// which the plug-in logs as unsupported. The algorithm number and picture,
// the Polyphony button pressed, Master Tune's slider, OP1's ratio and the
// sliders of OP1 Coarse and Master Volume (normalised).
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace qrvn::testing {

inline constexpr const char* kWidgetReport =
    "function(){var q=function(s){return document.querySelector(s);};"
    "var range=function(s){var e=q(s+' input[type=range]');return e?Number(e.value).toFixed(3):'none';};"
    "var pressed=Array.prototype.map.call(document.querySelectorAll('[data-testid=polyphony] [aria-pressed=true]'),"
    "function(e){return e.textContent;}).join(',');"
    "var w='widgets alg='+(q('[data-testid=algorithm-number]')||{}).textContent+' picture='+"
    "(q('[data-alg]')?q('[data-alg]').getAttribute('data-alg'):'none')+' poly='+pressed+' tune='+"
    "range('[data-testid=master-tune]')+' ratio='+(q('[data-testid=freq-1]')||{}).textContent+' coarse='+"
    "range('[data-param=\"4\"]')+' volume='+range('[data-param=\"104\"]')+' end';"
    "window.webkit.messageHandlers.callback.postMessage({msg:'SAMFUI',msgTag:202,ctrlTag:-1,"
    "data:btoa(JSON.stringify({operation:w}))});}";
// Once, a second after the page shows.
inline const std::string kWidgetProbe = std::string("setTimeout(") + kWidgetReport + ",1000)";
// Every second while the page is seen, for a page that changes while it runs.
inline const std::string kWidgetWatch =
    std::string("setInterval(function(){if(!document.hidden)(") + kWidgetReport + ")();},1000)";

// The preset browser opened and its search field's centre said once, in
// the page's pixels ("search at X Y W H end", with the page's own size; the
// plug-in answers that unknown action with a dialog, closed again at once),
// once the field has stayed where it is for one look (the browser's columns
// settle as the library arrives, later on a loaded machine); "search
// focused end" the first time it takes the focus (the answering dialog
// takes the focus for a moment and gives it back), then its text once it
// reads `expected` ("search text=EXPECTED end"), for a test that clicks the
// field and types; a text that stays short of that for 5 s is said as
// "search typed=TEXT end".
inline std::string SearchFieldReport(const std::string& expected) {
  return "(function(){var want='" + expected +
         "';var say=function(t){window.webkit.messageHandlers.callback.postMessage({msg:'SAMFUI',msgTag:202,"
         "ctrlTag:-1,data:btoa(JSON.stringify({operation:t}))});};"
         "var close=setInterval(function(){var d=window.__qrvnTest.dialogStore.getState();if(d.isOpen)d.handleClose();},100);"
         "var last='';var look=setInterval(function(){try{var s=document.querySelector('[data-testid=browser-search]');"
         "if(!s){var t=document.querySelector('[data-testid=preset-browser-toggle]');if(t)t.click();return;}"
         "var r=s.getBoundingClientRect();if(r.width<=0)return;"
         "var at=[r.left,r.top,r.width,r.height,window.innerWidth,window.innerHeight].join(' ');"
         "if(at!==last){last=at;return;}clearInterval(look);"
         "var told=false;s.addEventListener('focus',function(){if(!told){told=true;say('search focused end');}});"
         "var quiet=0;s.addEventListener('input',function(){clearTimeout(quiet);"
         "if(s.value===want){clearInterval(close);say('search text='+s.value+' end');return;}"
         "quiet=setTimeout(function(){say('search typed='+s.value+' end');},5000);});"
         "say('search at '+Math.round(r.left+r.width/2)+' '+Math.round(r.top+r.height/2)+' '+window.innerWidth+' '+"
         "window.innerHeight+' end');}catch(e){clearInterval(look);say('search failed '+e);}},500);})()";
}
inline const std::string kSearchFieldReport = SearchFieldReport("bass");

// The search field's centre from the last report in a log; the page's size too when asked.
inline bool SearchFieldAt(const std::string& log, int& x, int& y, int* width = nullptr, int* height = nullptr) {
  const size_t at = log.rfind("search at ");
  int w = 0, h = 0;
  if (at == std::string::npos || std::sscanf(log.c_str() + at, "search at %d %d %d %d", &x, &y, &w, &h) != 4) {
    return false;
  }
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return true;
}

// The last widgets line in a log, empty until there is one.
inline std::string LastWidgets(const std::string& log) {
  const size_t at = log.rfind("widgets alg=");
  return at == std::string::npos ? std::string() : log.substr(at, log.find(" end", at) - at);
}

// The values the tests set before the page exists (Algorithm 6, OP1 Coarse
// 10, Polyphony 32, Master Tune +10, Master Volume at `volume`) are what the
// page's widgets draw, pictures and sliders as well as labels.
inline void ExpectWidgetsShowSetValues(const std::string& w, double volume) {
  EXPECT_NE(w.find("alg=6 "), std::string::npos) << w;
  EXPECT_NE(w.find("picture=6 "), std::string::npos) << w;
  EXPECT_NE(w.find("poly=32 "), std::string::npos) << w;
  EXPECT_NE(w.find("tune=10.000 "), std::string::npos) << w;
  EXPECT_EQ(w.find("ratio=1.00"), std::string::npos) << w;
  char coarse[32];
  std::snprintf(coarse, sizeof coarse, "coarse=%.3f ", 10.0 / 63.0);
  EXPECT_NE(w.find(coarse), std::string::npos) << w;
  char level[32];
  std::snprintf(level, sizeof level, "volume=%.3f", volume);
  EXPECT_NE(w.find(level), std::string::npos) << w;
}

}  // namespace qrvn::testing
