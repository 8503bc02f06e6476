// The interface operations: list the detector's attributes and commands, change an attribute,
// and run a command that answers with data. Records are decoded through the detector's model.
#include "demo.h"

#include "davrel/ids.h"
#include "davrel/records.h"
#include "platform/time_text.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Text(const std::wstring& s)
{
    return platform::WideToUtf8(s);
}

void ListAttributes(IDetector* detector)
{
    int32_t count = 0;
    int32_t result = detector->GetAttrCount(&count);
    std::printf("GetAttrCount: result %d, %d attributes\n", result, count);
    if (result != ERR_OK || count <= 0)
        return;
    if (count > MAX_ATTR_IDS)
        count = MAX_ATTR_IDS;
    std::vector<int32_t> ids(size_t(count), 0);
    result = detector->GetAttrIDList(ids.data(), count);
    if (result != ERR_OK) {
        std::printf("GetAttrIDList: result %d\n", result);
        return;
    }
    for (int32_t id : ids) {
        AttrInfo info{};
        AttrValue value{};
        const int32_t infoResult = detector->GetAttrInfo(id, &info);
        const int32_t valueResult = detector->GetAttr(id, &value);
        const model::Attribute a = model::DecodeAttribute(info);
        std::printf("  %5d %-14s %-3s %-58s = %s %s", id, Text(a.name).c_str(),
                    a.access == model::kReadWrite ? "rw" : "ro", Text(a.description).c_str(),
                    Text(model::ValueText(model::DecodeValue(value))).c_str(),
                    Text(a.unit).c_str());
        if (infoResult != ERR_OK || valueResult != ERR_OK)
            std::printf(" (results %d, %d)", infoResult, valueResult);
        std::printf("\n");
    }
}

void ListCommands(IDetector* detector)
{
    int32_t count = 0;
    int32_t result = detector->GetCommandCount(&count);
    std::printf("GetCommandCount: result %d, %d commands\n", result, count);
    if (result != ERR_OK || count <= 0)
        return;
    if (count > MAX_COMMAND_INFOS)
        count = MAX_COMMAND_INFOS;
    std::vector<CommandInfo> infos(static_cast<size_t>(count));
    result = detector->GetCommandInfoList(infos.data(), count);
    if (result != ERR_OK) {
        std::printf("GetCommandInfoList: result %d\n", result);
        return;
    }
    for (const CommandInfo& info : infos) {
        const model::Command c = model::DecodeCommand(info.bytes, nullptr);
        int32_t params = 0;
        result = detector->GetCmdParamCount(c.id, &params);
        std::printf("  %5d %s, %d parameters\n", c.id, Text(c.name).c_str(), params);
        if (result != ERR_OK || params <= 0)
            continue;
        if (params > MAX_CMD_PARAM_INFOS)
            params = MAX_CMD_PARAM_INFOS;
        CmdParamInfo records[MAX_CMD_PARAM_INFOS];
        if (detector->GetCmdParamInfo(c.id, records, params) != ERR_OK)
            continue;
        for (int32_t k = 0; k < params; ++k) {
            int32_t index = 0;
            const model::Parameter p = model::DecodeParameter(records[k].bytes, &index);
            std::printf("        [%d] %-10s %-4s %-5s %s\n", index, Text(p.name).c_str(),
                        p.recordType == PARAM_BLOB ? "blob" : "value",
                        p.direction == model::kOut ? "out" : "in", Text(p.description).c_str());
        }
    }
}

void ChangeExposure(IDetector* detector)
{
    const model::Value wanted = model::Value::Integer(250);
    const AttrValue sent = model::EncodeValue(wanted);
    const int32_t setResult = detector->SetAttr(model::ATTR_EXPOSURE_MS, &sent);
    AttrValue value{};
    const int32_t getResult = detector->GetAttr(model::ATTR_EXPOSURE_MS, &value);
    std::printf("SetAttr(ExposureTime, 250): result %d; GetAttr: result %d, value %s\n",
                setResult, getResult, Text(model::ValueText(model::DecodeValue(value))).c_str());

    const AttrValue tooLong = model::EncodeValue(model::Value::Integer(20000));
    std::printf("SetAttr(ExposureTime, 20000): result %d (the service's own: out of range)\n",
                detector->SetAttr(model::ATTR_EXPOSURE_MS, &tooLong));
}

void ReadCalibration(IDetector* detector)
{
    std::vector<uint8_t> buffer(512, 0);
    CmdParam record = model::BlobParam(buffer.data(), int32_t(buffer.size()));
    const int32_t result = detector->Invoke(model::CMD_READ_CALIBRATION, &record, 1);
    // The reply is UTF-16 text; the buffer was zero-filled, so the text ends in it.
    std::wstring text;
    for (size_t i = 0; i + 1 < buffer.size(); i += 2) {
        const wchar_t unit = wchar_t(buffer[i] | (buffer[i + 1] << 8));
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    std::printf("Invoke(ReadCalibration): result %d, reply \"%s\"\n", result, Text(text).c_str());
}

}  // namespace

void RunOperationsDemo(IDetector* detector)
{
    ListAttributes(detector);
    ListCommands(detector);
    ChangeExposure(detector);
    ReadCalibration(detector);
    std::printf("Signal: result %d\n", detector->Signal());
}
