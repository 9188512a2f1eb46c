# Generates the C++ table of wire codec numbers from codec-ids-v53.tsv.
#   cmake -DTSV=<codec-ids-v53.tsv> -DOUT=<CodecIdTable.inc> -P GenerateCodecIds.cmake
#
# Each row of the TSV gives an old (libavcodec 53) number and the name of
# today's id, or no name. The table names today's ids by their enumerators,
# so the compiler checks every name against the installed headers; no number
# of today's library is written down. Rows without a name:
#   MPEG2VIDEO_XVMC reads as MPEG-2 video; the three *_DEPRECATED ids read as
#   G.723.1, G.729 and Ut Video; the others are unknown (no decoder).
# Alias rows are never chosen when sending.
cmake_policy(SET CMP0007 NEW) # keep the empty fields of a row
file(STRINGS "${TSV}" lines)
set(body "")
foreach(line IN LISTS lines)
  if(line MATCHES "^#" OR line MATCHES "^v53_name")
    continue()
  endif()
  string(REPLACE "\t" ";" fields "${line}")
  list(LENGTH fields count)
  list(GET fields 0 oldName)
  list(GET fields 1 oldValue)
  set(modernName "")
  if(count GREATER 2)
    list(GET fields 2 modernName)
  endif()
  if(modernName)
    string(APPEND body "    {${oldValue}u, ${modernName}, true}, // ${oldName}\n")
  elseif(oldName STREQUAL "CODEC_ID_MPEG2VIDEO_XVMC")
    string(APPEND body "    {${oldValue}u, AV_CODEC_ID_MPEG2VIDEO, false}, // ${oldName}: alias\n")
  elseif(oldName STREQUAL "CODEC_ID_G723_1_DEPRECATED")
    string(APPEND body "    {${oldValue}u, AV_CODEC_ID_G723_1, false}, // ${oldName}: alias\n")
  elseif(oldName STREQUAL "CODEC_ID_G729_DEPRECATED")
    string(APPEND body "    {${oldValue}u, AV_CODEC_ID_G729, false}, // ${oldName}: alias\n")
  elseif(oldName STREQUAL "CODEC_ID_UTVIDEO_DEPRECATED")
    string(APPEND body "    {${oldValue}u, AV_CODEC_ID_UTVIDEO, false}, // ${oldName}: alias\n")
  else()
    string(APPEND body "    {${oldValue}u, AV_CODEC_ID_NONE, false}, // ${oldName}: unknown today\n")
  endif()
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from codec-ids-v53.tsv by GenerateCodecIds.cmake; do not edit.\n// {number on the wire, today's id, used when sending}\n${body}")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${OUT}.tmp" "${OUT}")
file(REMOVE "${OUT}.tmp")
