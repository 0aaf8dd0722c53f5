#ifndef KOVRENA_CONFIG_CONFIGURACAO_UF_H
#define KOVRENA_CONFIG_CONFIGURACAO_UF_H

class Fila;
class configuracao_atividadesEconomicas;

// One web-service address for a service name and version (owned texts).
class configuracao_webservice {
public:
    configuracao_webservice();
    ~configuracao_webservice();
    configuracao_webservice(const configuracao_webservice&) = delete;
    configuracao_webservice& operator=(const configuracao_webservice&) = delete;

    // Each non-NULL argument replaces its text.
    void configura(const char* servico, const char* versao, const char* endereco);
    bool isWebService(const char* servico, const char* versao) const;
    const char* endereco() const { return enderecoServico; }

    char* servico;
    char* versao;
    char* enderecoServico;
};

// The technical responsible of a state's NFC-e settings (owned texts).
class responsavel_tecnico {
public:
    responsavel_tecnico();
    ~responsavel_tecnico();
    responsavel_tecnico(const responsavel_tecnico&) = delete;
    responsavel_tecnico& operator=(const responsavel_tecnico&) = delete;

    // NULL or "" leaves the value unset.
    void setCNPJ(const char* valor);
    void setContato(const char* valor);
    void setEmail(const char* valor);
    void setFone(const char* valor);
    void setIdCSRT(const char* valor);
    void setCSRT(const char* valor);
    // "CNPJ|Contato|Email|Fone|IdCSRT|CSRT": the pieces given set their
    // values in order; values without a piece stay.
    void setString(const char* texto);
    // The six values joined by "|" (missing ones empty); heap, caller frees.
    char* getString() const;

    char* CNPJ;
    char* Contato;
    char* Email;
    char* Fone;
    char* IdCSRT;
    char* CSRT;
};

// The NFC-e settings of one Brazilian state. The company records carry these
// settings per company now; the class is kept with its behaviour.
class configuracao_uf {
public:
    configuracao_uf();
    ~configuracao_uf();
    configuracao_uf(const configuracao_uf&) = delete;
    configuracao_uf& operator=(const configuracao_uf&) = delete;

    // A code above 0 replaces the code; sigla NULL takes the abbreviation of
    // the code (unchanged for a code outside the state table).
    void configura(int codigo, const char* sigla);
    // Sets the option of that name; false for an unknown name.
    bool configuraParametro(const char* nome, const char* valor);
    // Copies every option of a record of the same state.
    void set(const configuracao_uf* outro);
    bool isCodigo(int valor) const { return (int)codigo == valor; }
    bool isUF(const char* valor) const;
    void insereWebService(configuracao_webservice* ws);   // the record owns it
    const char* buscaWebService(const char* servico, const char* versao) const;
    void insereActividadeEconomica(configuracao_atividadesEconomicas* atividade);   // not owned
    Fila* buscaActividadesEconomicas() { return atividades; }
    bool responsavelTecnicoDisponivel() const;
    const char* leCodigoUF();
    const char* leUF() const { return sigla; }
    static const char* leVersaoCorrente() { return "4.00"; }

    unsigned int codigo;
    char codigoTexto[3];
    char sigla[9];
    Fila* webServices;   // of configuracao_webservice*, owned
    Fila* atividades;    // of configuracao_atividadesEconomicas*, not owned
    int contingenciaOffline;
    int imprimirUmaViaContingencia;
    int idToken;
    char CSC[128];
    char qrcode[1024];
    char consultaChave[1024];
    int tpAmb;
    char* chaveParceiro;
    char* chaveAcesso;
    int idTokenNFCe;
    char CSCNFCe[128];
    responsavel_tecnico* responsavel;   // owned
};

#endif
