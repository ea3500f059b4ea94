#include "testsupport/HwidVectors.h"

#include "identifier/Identifier.h"

namespace quorvel::testsupport {
namespace {

bool ReadString(const Json& object, const char* key, std::string& value) {
    const auto found = object.find(key);
    if (found == object.end()) {
        return true;
    }
    if (!found->is_string()) {
        return false;
    }
    value = found->get<std::string>();
    return true;
}

bool ReadCommonValues(const Json& common, std::string& text) {
    if (!common.is_array()) {
        return false;
    }
    for (const Json& value : common) {
        std::string component, field;
        if (!value.is_object() || !ReadString(value, "component", component) || !ReadString(value, "field", field) ||
            !value.contains("licences") || !value["licences"].is_number_unsigned()) {
            return false;
        }
        text += component + " " + field + " " + std::to_string(value["licences"].get<std::size_t>()) + "\n";
    }
    return true;
}

bool ReadVector(const Json& item, HwidVector& vector, std::string& error) {
    if (!item.is_object() || !ReadString(item, "name", vector.name) || !ReadString(item, "command", vector.command) ||
        !ReadString(item, "identifier", vector.identifier) || !ReadString(item, "stored", vector.stored) ||
        !ReadString(item, "reported", vector.reported)) {
        error = "a case is not an object of strings";
        return false;
    }
    vector.minMatching = std::to_string(ComponentCount);
    if (const auto options = item.find("options"); options != item.end()) {
        if (const auto min = options->find("minMatching"); min != options->end()) {
            if (!min->is_number_integer()) {
                error = vector.name + ": minMatching is not a whole number";
                return false;
            }
            vector.minMatching = std::to_string(min->get<long long>());
        }
        if (const auto count = options->find("countPlaceholders"); count != options->end()) {
            vector.countPlaceholders = count->is_boolean() && count->get<bool>();
        }
        if (const auto common = options->find("common"); common != options->end()) {
            if (!ReadCommonValues(*common, vector.commonValues)) {
                error = vector.name + ": common is not an array of {component, field, licences}";
                return false;
            }
        }
    }
    if (const auto expect = item.find("expect"); expect != item.end() && expect->is_object()) {
        vector.expect = *expect;
        return true;
    }
    const auto thrown = item.find("error");
    if (thrown == item.end() || !thrown->is_object() || !ReadString(*thrown, "type", vector.errorType) ||
        !ReadString(*thrown, "message", vector.errorMessage) || vector.errorMessage.empty()) {
        error = vector.name + ": neither an expected object nor an error";
        return false;
    }
    if (vector.errorType == "Error") {
        const auto offset = thrown->find("offset");
        if (!ReadString(*thrown, "argument", vector.errorArgument) || vector.errorArgument.empty() ||
            offset == thrown->end() || !offset->is_number_unsigned()) {
            error = vector.name + ": a malformed identifier's error names no argument and offset";
            return false;
        }
        vector.errorOffset = offset->get<std::size_t>();
    }
    vector.answers = false;
    return true;
}

}  // namespace

std::vector<HwidVector> LoadHwidVectors(std::string& error) {
    // No exceptions: a malformed file is a discarded value.
    const Json file = Json::parse(HwidVectorsJson, HwidVectorsJson + HwidVectorsJsonSize, nullptr, false);
    if (file.is_discarded() || !file.is_object() || !file.contains("cases") || !file["cases"].is_array()) {
        error = "HwidVectors.json is not an object with an array of cases";
        return {};
    }
    std::vector<HwidVector> vectors;
    for (const Json& item : file["cases"]) {
        HwidVector vector;
        if (!ReadVector(item, vector, error)) {
            return {};
        }
        vectors.push_back(std::move(vector));
    }
    return vectors;
}

}  // namespace quorvel::testsupport
