/*
 * TestCa's constructor creates dir and generates a self-signed P-256 CA valid for two days; issue
 * signs leaf certificates with it for a given subjectAltName. Every openssl call goes through run,
 * which first changes into dir so the relative file names resolve there, discards the tool's
 * output and throws std::runtime_error on a nonzero exit. issue needs the ca.pem and ca.key that
 * the constructor wrote.
 */
#pragma once
// A certificate authority made for one test run with the openssl tool, and
// server certificates it signs.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace orvane::testing {

struct TestCa {
    std::filesystem::path dir;

    explicit TestCa(std::filesystem::path folder) : dir(std::move(folder)) {
        std::filesystem::create_directories(dir);
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
            " -subj '/CN=Orvane Test CA' -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign -keyout ca.key -out ca.pem");
    }

    std::string pem() const { return read(dir / "ca.pem"); }

    // Issues `name`.pem / `name`.key for the subject alternative name `san`
    // (for example "IP:127.0.0.1").
    void issue(const std::string& name, const std::string& san) const {
        {
            // The inner braces close the stream, so the extension file is complete on disk before
            // openssl reads it.
            std::ofstream ext(dir / (name + ".ext"));
            ext << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
        }
        run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" + name + "' -keyout " +
            name + ".key -out " + name + ".csr");
        // -CAcreateserial writes a serial file on the first issue, and later issues continue from
        // it.
        run("openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile " +
            name + ".ext -out " + name + ".pem");
    }
    std::string cert_path(const std::string& name) const { return (dir / (name + ".pem")).string(); }
    std::string key_path(const std::string& name) const { return (dir / (name + ".key")).string(); }

private:
    void run(const std::string& command) const {
        std::string full = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
        if (std::system(full.c_str()) != 0) throw std::runtime_error("failed: " + command);
    }
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

}  // namespace orvane::testing
