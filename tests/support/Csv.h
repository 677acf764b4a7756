#pragma once

// Reads a CSV file of numbers with one header line (the demo video's ground truth, for one).

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct CsvTable {
    std::string header;
    std::vector<std::vector<double>> rows;
};

inline CsvTable readCsv(const std::filesystem::path& path) {
    CsvTable table;
    std::ifstream in(path);
    std::getline(in, table.header);
    for (std::string line; std::getline(in, line);) {
        std::vector<double> row;
        std::stringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');) {
            row.push_back(std::stod(field));
        }
        table.rows.push_back(std::move(row));
    }
    return table;
}
