#ifndef KOVRENA_CONFIG_ESTADO_H
#define KOVRENA_CONFIG_ESTADO_H

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "config/configura.h"
#include "foundation/apos_fork.h"

class ImprimeDocumento;

class ConfigEmpresa;
class ConfigEmpresaDB;
class Empresa;

// The current company of the calling thread: each thread has its own record,
// so an emission that waits on the service keeps its company while another
// thread's emission chooses its own. Reads as an Empresa* (NULL when none).
class EmpresaCorrente {
public:
    EmpresaCorrente();
    EmpresaCorrente(const EmpresaCorrente&) = delete;
    EmpresaCorrente& operator=(const EmpresaCorrente&) = delete;
    operator Empresa*() const;
    Empresa* operator->() const;
    // A record the caller keeps alive while it is current, or NULL.
    EmpresaCorrente& operator=(Empresa* empresa);
    // The thread's lookup, owned until its next one.
    void adota(std::unique_ptr<ConfigEmpresaDB> banco, Empresa* empresa);

private:
    // Whose choice a thread holds: each state object has its own, so a new
    // one starts with no company on any thread.
    const unsigned long long geracao;
};

class ConfigEmpresaDB;
class Empresa;
class RegistroConsultas;

// The general state of the library: the process's configuration store, the
// company register and the current company (the issuing company of the
// document being emitted). The cloud queries that keep the company records up
// to date and the IBPT refresh thread are operations of this class too; they
// come with the document path they run through.
//
// The configuration store locks itself; the register's lookups take their
// own lock. The current company is the calling thread's: the record it
// points to dies at that thread's next lookup; a reader outside the emission
// (loading a document on the caller's thread) looks its company up into a
// record of its own.
class estado {
public:
    estado();
    ~estado();
    estado(const estado&) = delete;
    estado& operator=(const estado&) = delete;

    // First call: creates the company register and makes its table ready
    // (1 when it is, 0 when not). Later calls only return 1.
    long inicializa();
    // Chooses the calling thread's current company by registration number
    // and environment; NULL when none (also for no number or an environment
    // of 0 or less).
    void buscaConfigEmpresa(const char* numeroCadastro, int ambiente);
    // The reply when no company matches a document's issuer and
    // environment: "Rejeição: Empresa não configurada: " and the cause a
    // user can act on (the application folder that could not be used, the
    // environment the company is registered for against the current one,
    // or the issuer that differs from the companies registered).
    std::string motivoEmpresaNaoConfigurada(const char* numeroCadastro, int ambiente,
                                            const std::string& campoEmitente = std::string());
    // The same company for a reader outside the emission: the record belongs
    // to the caller's banco and never becomes the current company.
    Empresa* consultaEmpresa(const char* numeroCadastro, int ambiente, ConfigEmpresaDB& banco);

    // The stored certificate validity of the company (read only, no query):
    // true while the local clock is before it and it names the record's CNPJ.
    bool verificaValidadeCertificado(const char* numeroCadastro, int ambiente);

    // Cloud queries: each asks through the library's own emission path
    // (never from inside an emission) and writes what the answer holds into
    // the company register. An unforced query asks only when its schedule
    // says so. A query without a usable answer changes nothing.
    // Certificate validity of every Brazilian company; true when the last
    // validity looked at has not expired.
    bool verificaBuscaDataExpiracaoCertificado(bool forcar, RegistroConsultas* registro = nullptr);
    // The first company's stored validity moment ("yyyy-mm-ddThh:mm:ss-00:00",
    // heap, caller frees) when it names that company's CNPJ; NULL otherwise.
    char* obtemDataCertificadoEmissao();
    // Registration data of the Brazilian companies; true when one was answered.
    bool consultarCadastroEmpresaBR(bool forcar, RegistroConsultas* registro = nullptr);
    // The state's current date and time from the service (heap, caller
    // frees), NULL when it gives none.
    char* obtemDataHoraUF(int cUF);
    // Registration data of the Paraguayan companies; true when one was
    // answered with code 100.
    bool consultarCadastroEmpresaPY(RegistroConsultas* registro = nullptr);
    // The six Paraguayan code tables of the base directory; true when one is
    // fresh or was saved, and when there is no Paraguayan company.
    bool obtemTabelaCodigosDescricoes();

    // Heap texts, the caller frees them.
    char* EnderecoMAC();   // hardware address of "eth0", "00:00:00:00:00:00" when unknown
    char* VersaoSW();      // "01.49.03"
    char* Plataforma();    // "Linux64"
    char* InfoSistema();   // the system-information XML fragment of SOAP requests
    // Copy of the default printer's current configuration text; NULL
    // without a print manager or a default printer.
    char* ImpressoraPadrao(ImprimeDocumento* impressao);

    // Sets the members of documento["Informacoes"]; 1, or 0 when the JSON
    // library refuses (members already set stay).
    int InfoSistemaJSON(nlohmann::json& documento);
    int InfoSistemaJSON(nlohmann::ordered_json& documento);

    // Layout versions the SAT / MFE devices report, stored in
    // "VERSAO_LAYOUT_SAT" / "VERSAO_LAYOUT_MFE". Always false.
    bool consultarSAT();
    bool consultarMFE();

    // The current company's NTEMVIGOR holds the note; false without one.
    bool notaTecnicaVigente(const char* nota);
    static bool notaTecnicaVigente(const Empresa* empresa, const char* nota);

    // The tax-reform activation date of the environment (2 homologation, any
    // other production) as yyyymmdd in a 20-byte heap block (caller frees);
    // "21001231" when there is none.
    char* buscaDataVigenciaReformaTributaria(const char* texto, int ambiente);

    // Starts the IBPT refresh thread when approximate taxes are on and the
    // host names no table file of its own. One refresh at a time: 0 while an
    // earlier one still runs (the caller asks again later), else 1.
    int verificarObterTabelaIBPT();

    Configura config;             // the process's one configuration store
    ConfigEmpresa* configEmpresa; // owned; made by inicializa
    std::mutex mtxCadastro;       // the register and its result, one lookup at a time
    int threadIBPTIniciada;       // above 0 once the IBPT refresh thread runs
    unsigned long threadIBPT;     // joined by the destructor when started
    std::atomic<bool> threadIBPTTerminada{false};   // the refresh thread has ended
    std::atomic<bool> pararIBPT{false};             // asks it to stop before the next company
    // The refresh thread is not the child's to join.
    RegistroFork aposFork{[this] { recriaNoFilho(mtxCadastro); threadIBPTIniciada = 0; threadIBPTTerminada = true; }};
    Configura* configuracao;      // &config: what every other part reads
    EmpresaCorrente empresa;      // the calling thread's current company, or NULL

    // Version of the library: major, minor and patch in the three low bytes.
    static const unsigned long VERSAO = 0x014903;
};

// The process's state object, built on first use (after the log, so the log
// outlives it).
estado& geralGlobal();
#define geral (geralGlobal())

#endif
