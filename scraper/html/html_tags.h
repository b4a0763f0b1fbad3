// SPDX-License-Identifier: Apache-2.0
// The element names the tree builder knows: each maps to a fixed code from 1 to 123, any other
// name to 0. The codes decide which elements never take children and which close implicitly.
#pragma once

#include "scraper/base/export.h"

#include <cstdint>
#include <string_view>

namespace scraper::html {

// Tag codes, in their fixed order (not strictly alphabetical: bdi and bdo come before basefont,
// div before dir, html before hr).
enum HtmlTag : std::uint8_t {
    tagUnknown, // 0: any other name
    tagA,
    tagAbbr,
    tagAcronym,
    tagAddress,
    tagApplet,
    tagArea,
    tagArticle,
    tagAside,
    tagAudio,
    tagB,
    tagBase,
    tagBdi,
    tagBdo,
    tagBasefont,
    tagBig,
    tagBlockquote,
    tagBody,
    tagBr,
    tagButton,
    tagCanvas,
    tagCaption,
    tagCenter,
    tagCite,
    tagCode,
    tagCol,
    tagColgroup,
    tagCommand,
    tagDatalist,
    tagDd,
    tagDel,
    tagDetails,
    tagDfn,
    tagDialog,
    tagDiv,
    tagDir,
    tagDl,
    tagDt,
    tagEm,
    tagEmbed,
    tagFieldset,
    tagFigcaption,
    tagFigure,
    tagFont,
    tagFooter,
    tagForm,
    tagFrame,
    tagFrameset,
    tagH1,
    tagH2,
    tagH3,
    tagH4,
    tagH5,
    tagH6,
    tagHead,
    tagHeader,
    tagHgroup,
    tagHtml,
    tagHr,
    tagI,
    tagIframe,
    tagImg,
    tagInput,
    tagIns,
    tagIsindex,
    tagKbd,
    tagKeygen,
    tagLabel,
    tagLegend,
    tagLi,
    tagLink,
    tagMap,
    tagMark,
    tagMenu,
    tagMeta,
    tagMeter,
    tagNav,
    tagNobr,
    tagNoframes,
    tagNoscript,
    tagObject,
    tagOl,
    tagOptgroup,
    tagOption,
    tagOutput,
    tagP,
    tagParam,
    tagPre,
    tagProgress,
    tagQ,
    tagRp,
    tagRt,
    tagRuby,
    tagS,
    tagSamp,
    tagScript,
    tagSection,
    tagSelect,
    tagSmall,
    tagSource,
    tagSpan,
    tagStrike,
    tagStrong,
    tagStyle,
    tagSub,
    tagSummary,
    tagSup,
    tagTable,
    tagTbody,
    tagTd,
    tagTextarea,
    tagTfoot,
    tagTh,
    tagThead,
    tagTime,
    tagTitle,
    tagTr,
    tagTrack,
    tagTt,
    tagU,
    tagUl,
    tagVar,
    tagVideo,
    tagWbr,
};

inline constexpr int htmlTagCount = 124; // codes 0 to 123

// The code of an exactly matching lower-case name, or tagUnknown (so "A" gives 0).
SCRAPER_API HtmlTag toHtmlTag(std::string_view name) noexcept;

// The code of a name in any letter case: the code of its ASCII lower-case form.
SCRAPER_API HtmlTag htmlTag(std::string_view name) noexcept;

// The name of a code, "" for tagUnknown.
SCRAPER_API std::string_view htmlTagName(HtmlTag tag) noexcept;

// Elements that never take children: area, base, basefont, br, col, frame, hr, img, isindex,
// link, meta, param, source, wbr.
SCRAPER_API bool isSingleElement(HtmlTag tag) noexcept;

// True when a start tag of `start` closes an open element of `open`.
SCRAPER_API bool closesImplicitly(HtmlTag open, HtmlTag start) noexcept;

} // namespace scraper::html
