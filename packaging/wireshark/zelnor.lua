-- Wireshark dissector for the Zelnor port servers' chunks: every chunk's tag,
-- flag bits, lengths, headers (4- and 8-byte values as integers, "Time"
-- stamps as dates), children and payload, on the four server ports and on one
-- more port named in the protocol's preferences. A chunk split over TCP
-- segments is reassembled; a segment holding several chunks shows each. A
-- chunk that does not read is marked with expert info and the dissection goes
-- on with the next one.
--
-- Install: copy into Wireshark's global or personal Lua plugin folder
-- (Help > About Wireshark > Folders), or load once with
--   tshark -X lua_script:zelnor.lua -r capture.pcap

-- BEGIN PROTOCOL FACTS: these lines must equal what test_dissector_facts
-- prints from the C++ sources; the test fails on any difference.
local facts = {
  tag_length = 5,
  code_bits = 6,
  flag_bits = 2,
  headers_flag = 1,
  children_flag = 2,
  prefix_size = 8,
  max_body_length = 67108864,
  max_nesting = 64,
  time_header = "Time",
  tag_alphabet = {
    [0] = 0x00, 0x20, 0x28, 0x29, 0x5B, 0x5D, 0x5C, 0x7C, 0x2F, 0x3F, 0x21, 0x95, 0x3B, 0x3A, 0x2C, 0x2E,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46,
    0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56,
    0x57, 0x58, 0x59, 0x5A, 0x2B, 0xB1, 0x2D, 0x3D, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E,
  },
  tags = {
    ["RREQL"] = "ReadLatest",
    ["RREQA"] = "ReadAll",
    ["RREQ?"] = "ReadOldest",
    ["RETRY"] = "Resend",
    ["WDATA"] = "Write",
    ["CLEAR"] = "Clear",
    ["GOCLR"] = "GoClear",
    ["GOGO."] = "Go",
    ["WFREQ"] = "SetFreq",
    ["WBITS"] = "SetBits",
    ["WBKSZ"] = "SetBlockSize",
    ["WDIO1"] = "SetLines",
    ["OKOK?"] = "AskWorking",
    ["RSTAT"] = "AskCounts",
    ["RDATA"] = "Data",
    ["WRESP"] = "Written",
    ["OKOK."] = "Working",
    ["NOWRK"] = "NotWorking",
    ["IOERR"] = "WrongDirection",
    ["STATS"] = "Counts",
  },
  ports = {
    [60688] = "in0",
    [60689] = "in1",
    [60690] = "in2",
    [60672] = "out",
  },
}
-- END PROTOCOL FACTS

-- OLE automation dates count days from 1899-12-30; the Unix epoch is day 25569.
local OLE_UNIX_EPOCH_DAY = 25569
local SECONDS_PER_DAY = 86400
-- The year 3000: later stamps are shown as numbers of days.
local MAX_STAMP_MICROSECONDS = 32503680000 * 1e6
local STAMP_SIZE = 8
local UINT32_SIZE = 4

local zelnor = Proto("zelnor", "Zelnor port server chunks")

local pf = {
  tag = ProtoField.string("zelnor.tag", "Tag"),
  meaning = ProtoField.string("zelnor.meaning", "Meaning"),
  tag_word = ProtoField.uint32("zelnor.tag_word", "Tag word", base.HEX),
  has_headers = ProtoField.bool("zelnor.flags.headers", "Has headers", 32, nil, facts.headers_flag),
  has_children = ProtoField.bool("zelnor.flags.children", "Has children", 32, nil, facts.children_flag),
  body_length = ProtoField.uint32("zelnor.length", "Body length"),
  depth = ProtoField.uint32("zelnor.depth", "Depth"),
  port = ProtoField.string("zelnor.port", "Server port"),
  direction = ProtoField.string("zelnor.direction", "Direction"),
  header_block_length = ProtoField.uint32("zelnor.headers.length", "Header block length"),
  header_count = ProtoField.uint32("zelnor.headers.count", "Header count"),
  header = ProtoField.string("zelnor.header", "Header"),
  header_name = ProtoField.string("zelnor.header.name", "Name"),
  header_value_length = ProtoField.uint32("zelnor.header.value_length", "Value length"),
  header_value = ProtoField.bytes("zelnor.header.value", "Value"),
  header_int = ProtoField.int32("zelnor.header.int", "Value as integer"),
  header_uint64 = ProtoField.uint64("zelnor.header.uint64", "Value as integer"),
  header_time = ProtoField.absolute_time("zelnor.header.time", "Time stamp", base.UTC),
  children_length = ProtoField.uint32("zelnor.children.length", "Child list length"),
  child_count = ProtoField.uint32("zelnor.children.count", "Child count"),
  payload_length = ProtoField.uint32("zelnor.payload.length", "Payload length"),
  payload = ProtoField.bytes("zelnor.payload", "Payload"),
}
local field_list = {}
for _, field in pairs(pf) do field_list[#field_list + 1] = field end
zelnor.fields = field_list

local malformed = ProtoExpert.new("zelnor.malformed", "Malformed chunk", expert.group.MALFORMED, expert.severity.ERROR)
zelnor.experts = { malformed }

zelnor.prefs.extra_port = Pref.uint("Extra TCP port", 0, "One more TCP port to decode as port server chunks (0: none)")

-- Bytes as text: printable ASCII as it is, anything else as \xNN.
local function printable(bytes)
  return (bytes:gsub("[^\32-\126]", function(c) return string.format("\\x%02X", c:byte()) end))
end

-- The 5 bytes and two flags of a tag word, by the arithmetic the bit layout
-- amounts to, so that it runs on every Lua Wireshark has shipped.
local function unpack_tag(word)
  local flag_span = 2 ^ facts.flag_bits
  local flags = word % flag_span
  local codes = math.floor(word / flag_span)
  local bytes = {}
  local radix = 2 ^ facts.code_bits
  for index = 1, facts.tag_length do
    bytes[index] = string.char(facts.tag_alphabet[codes % radix])
    codes = math.floor(codes / radix)
  end
  local has_headers = math.floor(flags / facts.headers_flag) % 2 == 1
  local has_children = math.floor(flags / facts.children_flag) % 2 == 1
  return table.concat(bytes), has_headers, has_children
end

-- A stamp's microseconds since the Unix epoch; nil for one that is no date
-- os.date can write (not a number, or before 1970 where Windows refuses).
local function stamp_microseconds(range)
  local days = range:le_float()
  local microseconds = math.floor((days - OLE_UNIX_EPOCH_DAY) * SECONDS_PER_DAY * 1e6 + 0.5)
  if microseconds ~= microseconds or microseconds < 0 or microseconds > MAX_STAMP_MICROSECONDS then return nil end
  return microseconds
end

local function stamp_time(microseconds)
  local seconds = math.floor(microseconds / 1e6)
  return NSTime.new(seconds, (microseconds - seconds * 1e6) * 1000)
end

-- The stamp as the server's clock read it: "2026-12-17 14:59:24.123456".
local function stamp_text(range)
  local microseconds = stamp_microseconds(range)
  if microseconds == nil then return string.format("%g days", range:le_float()) end
  local seconds = math.floor(microseconds / 1e6)
  return os.date("!%Y-%m-%d %H:%M:%S", seconds) .. string.format(".%06d", microseconds - seconds * 1e6)
end

local function fail(tree, range, message)
  tree:add_proto_expert_info(malformed, message)
  error({ malformed = true, message = message }, 0)
end

-- One header entry at offset within block (the block's range); returns the
-- offset after it.
local function dissect_header(block, offset, tree)
  local left = block:len() - offset
  if left < UINT32_SIZE then fail(tree, block, "header name length needs 4 bytes, " .. left .. " left") end
  local name_length = block(offset, UINT32_SIZE):le_uint()
  offset = offset + UINT32_SIZE
  if name_length > block:len() - offset then
    fail(tree, block, "header name of " .. name_length .. " bytes, " .. (block:len() - offset) .. " left")
  end
  local name = name_length > 0 and block(offset, name_length):raw() or ""
  local name_offset = offset
  offset = offset + name_length
  if block:len() - offset < UINT32_SIZE then fail(tree, block, "header value length needs 4 bytes") end
  local value_length = block(offset, UINT32_SIZE):le_uint()
  local length_range = block(offset, UINT32_SIZE)
  offset = offset + UINT32_SIZE
  if value_length > block:len() - offset then
    fail(tree, block, "header value of " .. value_length .. " bytes, " .. (block:len() - offset) .. " left")
  end
  local entry_start = name_offset - UINT32_SIZE
  local entry = block(entry_start, offset + value_length - entry_start)
  local shown = printable(name)
  local value = value_length > 0 and block(offset, value_length) or nil
  local stamps = name == facts.time_header and value_length > 0 and value_length % STAMP_SIZE == 0
  local text
  if value == nil then
    text = "(empty)"
  elseif stamps then
    local dates = {}
    for at = 0, value_length - STAMP_SIZE, STAMP_SIZE do dates[#dates + 1] = stamp_text(value(at, STAMP_SIZE)) end
    text = table.concat(dates, ", ")
  elseif value_length == 4 then
    text = tostring(value:le_int())
  elseif value_length == 8 then
    text = tostring(value:le_uint64())
  else
    text = printable(value:raw())
  end
  -- The header's field reads "Name: value", so that a filter or a column
  -- shows each header with its own value.
  local item = tree:add(pf.header, entry, shown .. ": " .. text)
  if name_length > 0 then item:add(pf.header_name, block(name_offset, name_length), shown)
  else item:add(pf.header_name, shown) end
  item:add_le(pf.header_value_length, length_range)
  if value == nil then return offset end
  item:add(pf.header_value, value)
  if stamps then
    for at = 0, value_length - STAMP_SIZE, STAMP_SIZE do
      local microseconds = stamp_microseconds(value(at, STAMP_SIZE))
      if microseconds then item:add(pf.header_time, value(at, STAMP_SIZE), stamp_time(microseconds)) end
    end
  elseif value_length == 4 then
    item:add_le(pf.header_int, value)
  elseif value_length == 8 then
    item:add_le(pf.header_uint64, value)
  end
  return offset + value_length
end

local dissect_chunk

-- A block (headers or children) at the front of body: its 4-byte length,
-- then its bytes. Returns the block's range and the offset after it.
local function block_at(body, offset, tree, what, length_field)
  local left = body:len() - offset
  if left < 2 * UINT32_SIZE then fail(tree, body, "chunk claims " .. what .. ", only " .. left .. " bytes left") end
  local length = body(offset, UINT32_SIZE):le_uint()
  tree:add_le(length_field, body(offset, UINT32_SIZE))
  offset = offset + UINT32_SIZE
  if length > body:len() - offset then
    fail(tree, body, what .. " of " .. length .. " bytes, only " .. (body:len() - offset) .. " left")
  end
  if length < UINT32_SIZE then fail(tree, body, what .. " of " .. length .. " bytes has no room for its count") end
  return body(offset, length), offset + length
end

-- One chunk that range holds whole (8 + N bytes), under tree.
dissect_chunk = function(range, tree, depth)
  local word = range(0, UINT32_SIZE):le_uint()
  local body_length = range(UINT32_SIZE, UINT32_SIZE):le_uint()
  local tag, has_headers, has_children = unpack_tag(word)
  local meaning = facts.tags[tag]
  local label = printable(tag) .. (meaning and (" (" .. meaning .. ")") or "")
  local item = tree:add(zelnor, range, "Chunk " .. label)
  item:add(pf.tag, range(0, UINT32_SIZE), tag)
  if meaning then item:add(pf.meaning, meaning) end
  local word_item = item:add_le(pf.tag_word, range(0, UINT32_SIZE))
  word_item:add_le(pf.has_headers, range(0, UINT32_SIZE))
  word_item:add_le(pf.has_children, range(0, UINT32_SIZE))
  item:add_le(pf.body_length, range(UINT32_SIZE, UINT32_SIZE))
  item:add(pf.depth, depth)
  if body_length == 0 then
    if has_headers or has_children then fail(item, range, "chunk claims a header block or child list, but has no body") end
    item:add(pf.payload_length, 0)
    return label
  end
  local body = range(facts.prefix_size, body_length)
  local offset = 0
  if has_headers then
    local block
    block, offset = block_at(body, offset, item, "a header block", pf.header_block_length)
    local count = block(0, UINT32_SIZE):le_uint()
    item:add_le(pf.header_count, block(0, UINT32_SIZE))
    local at = UINT32_SIZE
    for _ = 1, count do at = dissect_header(block, at, item) end
  end
  if has_children then
    local list
    list, offset = block_at(body, offset, item, "a child list", pf.children_length)
    local count = list(0, UINT32_SIZE):le_uint()
    item:add_le(pf.child_count, list(0, UINT32_SIZE))
    if count > 0 and depth >= facts.max_nesting then fail(item, list, "children nested deeper than " .. facts.max_nesting) end
    local at = UINT32_SIZE
    for _ = 1, count do
      local left = list:len() - at
      if left < facts.prefix_size then fail(item, list, "child needs 8 bytes, " .. left .. " left") end
      local child_length = list(at + UINT32_SIZE, UINT32_SIZE):le_uint()
      if child_length > left - facts.prefix_size then
        fail(item, list, "child of " .. child_length .. " bytes, only " .. (left - facts.prefix_size) .. " left")
      end
      dissect_chunk(list(at, facts.prefix_size + child_length), item, depth + 1)
      at = at + facts.prefix_size + child_length
    end
  end
  local payload_length = body_length - offset
  item:add(pf.payload_length, payload_length)
  if payload_length > 0 then item:add(pf.payload, body(offset, payload_length)) end
  return label
end

-- Runs dissect_chunk, turning a malformed chunk into its expert info (already
-- added) and a mark in the summary instead of an error that ends the
-- dissection of the segment.
local function dissect_guarded(range, tree)
  local ok, result = pcall(dissect_chunk, range, tree, 0)
  if ok then return result end
  if type(result) == "table" and result.malformed then return "[Malformed: " .. result.message .. "]" end
  error(result, 0)
end

local function server_port(pinfo)
  local extra = zelnor.prefs.extra_port
  if facts.ports[pinfo.dst_port] or (extra ~= 0 and pinfo.dst_port == extra) then
    return facts.ports[pinfo.dst_port] or tostring(extra), "request"
  end
  return facts.ports[pinfo.src_port] or tostring(pinfo.src_port), "reply"
end

function zelnor.dissector(tvb, pinfo, tree)
  local offset = 0
  local total = tvb:len()
  local labels = {}
  local port_name, direction = server_port(pinfo)
  while offset < total do
    local left = total - offset
    if left < facts.prefix_size then
      pinfo.desegment_offset = offset
      pinfo.desegment_len = DESEGMENT_ONE_MORE_SEGMENT
      break
    end
    local body_length = tvb(offset + UINT32_SIZE, UINT32_SIZE):le_uint()
    if body_length > facts.max_body_length then
      -- No reader takes it and nothing tells where the next chunk starts.
      local item = tree:add(zelnor, tvb(offset), "Chunk with a body of " .. body_length .. " bytes")
      item:add(pf.port, port_name)
      item:add_le(pf.body_length, tvb(offset + UINT32_SIZE, UINT32_SIZE))
      item:add_proto_expert_info(malformed, "body of " .. body_length .. " bytes, more than the limit of "
        .. facts.max_body_length)
      labels[#labels + 1] = "[Malformed: body too long]"
      offset = total
      break
    end
    local size = facts.prefix_size + body_length
    if left < size then
      pinfo.desegment_offset = offset
      pinfo.desegment_len = size - left
      break
    end
    local chunk_tree = tree:add(zelnor, tvb(offset, size))
    chunk_tree:set_text("Zelnor " .. port_name .. " " .. direction)
    chunk_tree:add(pf.port, port_name)
    chunk_tree:add(pf.direction, direction)
    labels[#labels + 1] = dissect_guarded(tvb(offset, size), chunk_tree)
    offset = offset + size
  end
  if #labels > 0 then
    pinfo.cols.protocol = "Zelnor"
    pinfo.cols.info = port_name .. " " .. direction .. ": " .. table.concat(labels, ", ")
  end
  -- The whole segment counts as taken, also when TCP is to bring more:
  -- Wireshark's TCP checks that the request for more is left as it was.
  return total
end

local tcp_port = DissectorTable.get("tcp.port")
for number in pairs(facts.ports) do tcp_port:add(number, zelnor) end
tcp_port:add_for_decode_as(zelnor)

local registered_extra = 0
function zelnor.prefs_changed()
  if registered_extra ~= 0 and not facts.ports[registered_extra] then tcp_port:remove(registered_extra, zelnor) end
  registered_extra = zelnor.prefs.extra_port
  if registered_extra ~= 0 then tcp_port:add(registered_extra, zelnor) end
end
