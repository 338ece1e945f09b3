<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="de_DE" sourcelanguage="en_US">
<context>
    <name>AppState</name>
    <message>
        <location filename="../src/appstate.cpp" />
        <source>Velnor active</source>
        <translation>Velnor aktiv</translation>
    </message>
    <message>
        <location filename="../src/appstate.cpp" />
        <source>Paused until %1</source>
        <translation>Pausiert bis %1</translation>
    </message>
    <message>
        <location filename="../src/appstate.cpp" />
        <source>Velnor inactiv</source>
        <translation>Velnor inaktiv</translation>
    </message>
    <message>
        <location filename="../src/appstate.cpp" />
        <source>No requests are currently blocked</source>
        <translation>Zurzeit werden keine Anfragen blockiert</translation>
    </message>
    <message numerus="yes">
        <location filename="../src/appstate.cpp" />
        <source>%1 of %n request(s) have been blocked by the filters you selected.</source>
        <translation>
            <numerusform>%1 von %n Anfrage wurde von den ausgewählten Filtern blockiert.</numerusform>
            <numerusform>%1 von %n Anfragen wurden von den ausgewählten Filtern blockiert.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>CloseAppDialog</name>
    <message>
        <location filename="../src/qml/update/CloseAppDialog.qml" line="15" />
        <source>Velnor</source>
        <translation>Velnor</translation>
    </message>
    <message>
        <location filename="../src/qml/update/CloseAppDialog.qml" line="35" />
        <source>Updater will close the application in order to complete installation.
Continue?</source>
        <translation>Das Update schließt die Anwendung, um die Installation abzuschließen.
Fortfahren?</translation>
    </message>
    <message>
        <location filename="../src/qml/update/CloseAppDialog.qml" line="44" />
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../src/qml/update/CloseAppDialog.qml" line="49" />
        <source>Ok</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>ExtraDnsServersModel</name>
    <message>
        <location filename="../src/extradnsserversmodel.cpp" line="71" />
        <source>Domain</source>
        <translation>Domain</translation>
    </message>
    <message>
        <location filename="../src/extradnsserversmodel.cpp" line="71" />
        <source>DNS server</source>
        <translation>DNS-Server</translation>
    </message>
</context>
<context>
    <name>FaqItem</name>
    <message>
        <location filename="../src/qml/components/FaqItem.qml" line="38" />
        <source>Show answer</source>
        <translation>Antwort zeigen</translation>
    </message>
    <message>
        <location filename="../src/qml/components/FaqItem.qml" line="38" />
        <source>Hide answer</source>
        <translation>Antwort verbergen</translation>
    </message>
</context>
<context>
    <name>FiltersModel</name>
    <message>
        <location filename="../src/filtersmodel.cpp" />
        <source>Split DNS</source>
        <translation>Split DNS</translation>
    </message>
    <message>
        <location filename="../src/filtersmodel.cpp" line="56" />
        <source>Basic Filter</source>
        <translation>Basisfilter</translation>
    </message>
    <message>
        <location filename="../src/filtersmodel.cpp" line="57" />
        <source>Social-Media Filter</source>
        <translation>Social-Media-Filter</translation>
    </message>
    <message>
        <location filename="../src/filtersmodel.cpp" line="58" />
        <source>Family Filter</source>
        <translation>Familienfilter</translation>
    </message>
    <message>
        <location filename="../src/filtersmodel.cpp" line="59" />
        <location filename="../src/filtersmodel.cpp" line="264" />
        <location filename="../src/filtersmodel.cpp" line="286" />
        <location filename="../src/filtersmodel.cpp" line="306" />
        <source>Summary</source>
        <translation>Zusammenfassung</translation>
    </message>
    <message numerus="yes">
        <location filename="../src/filtersmodel.cpp" />
        <source>%n request(s) (%1%)</source>
        <translation>
            <numerusform>%n Anfrage (%1%)</numerusform>
            <numerusform>%n Anfragen (%1%)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <location filename="../src/filtersmodel.cpp" />
        <source>%n request(s) of %1 blocked</source>
        <translation>
            <numerusform>%n Anfrage von %1 blockiert</numerusform>
            <numerusform>%n Anfragen von %1 blockiert</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <location filename="../src/filtersmodel.cpp" />
        <source>%n request(s) of %1 processed
by other Servers</source>
        <translation>
            <numerusform>%n Anfrage von %1 verarbeitet
von anderen Servern</numerusform>
            <numerusform>%n Anfragen von %1 verarbeitet
von anderen Servern</numerusform>
        </translation>
    </message>
    <message>
        <location filename="../src/filtersmodel.cpp" line="269" />
        <location filename="../src/filtersmodel.cpp" line="295" />
        <source> Filter</source>
        <translation> Filter</translation>
    </message>
    <message>
        <location filename="../src/filtersmodel.cpp" />
        <source>Your block list</source>
        <translation>Ihre Sperrliste</translation>
    </message>
</context>
<context>
    <name>MainMenu</name>
    <message>
        <location filename="../src/qml/components/MainMenu.qml" />
        <source>Activity</source>
        <translation>Aktivität</translation>
    </message>
    <message>
        <location filename="../src/qml/components/MainMenu.qml" line="45" />
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <location filename="../src/qml/components/MainMenu.qml" line="52" />
        <source>Filters</source>
        <translation>Filter</translation>
    </message>
    <message>
        <location filename="../src/qml/components/MainMenu.qml" line="59" />
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <location filename="../src/qml/components/MainMenu.qml" line="66" />
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <location filename="../src/qml/components/MainMenu.qml" line="73" />
        <source>Developer</source>
        <translation>Entwickler</translation>
    </message>
    <message>
        <location filename="../src/qml/components/MainMenu.qml" />
        <source>Your lists</source>
        <translation>Ihre Listen</translation>
    </message>
</context>
<context>
    <name>NewVersionDialog</name>
    <message>
        <location filename="../src/qml/update/NewVersionDialog.qml" line="15" />
        <source>Velnor</source>
        <translation>Velnor</translation>
    </message>
    <message>
        <location filename="../src/qml/update/NewVersionDialog.qml" line="36" />
        <source>A new version of Velnor is available.
Do you want to download and install the update?</source>
        <translation>Eine neue Version von Velnor ist verfügbar.
Möchtest du das Update herunterladen und installieren?</translation>
    </message>
    <message>
        <location filename="../src/qml/update/NewVersionDialog.qml" line="45" />
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <location filename="../src/qml/update/NewVersionDialog.qml" line="50" />
        <source>Ok</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>OnOffBtn</name>
    <message>
        <location filename="../src/qml/buttons/OnOffBtn.qml" line="12" />
        <source>Deactivate</source>
        <translation>Deaktivieren</translation>
    </message>
    <message>
        <location filename="../src/qml/buttons/OnOffBtn.qml" line="12" />
        <source>Activate</source>
        <translation>Aktivieren</translation>
    </message>
</context>
<context>
    <name>ProgressUpdateDialog</name>
    <message>
        <location filename="../src/qml/update/ProgressUpdateDialog.qml" line="15" />
        <source>Velnor</source>
        <translation>Velnor</translation>
    </message>
    <message>
        <location filename="../src/qml/update/ProgressUpdateDialog.qml" line="44" />
        <source>Downloading new version :</source>
        <translation>Neue Version wird heruntergeladen:</translation>
    </message>
    <message>
        <location filename="../src/qml/update/ProgressUpdateDialog.qml" line="63" />
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>RegionItem</name>
    <message>
        <location filename="../src/qml/components/RegionItem.qml" line="10" />
        <source>Region</source>
        <translation>Region</translation>
    </message>
</context>
<context>
    <name>RegionSelector</name>
    <message>
        <location filename="../src/qml/components/RegionSelector.qml" line="48" />
        <source>Add Region</source>
        <translation>Region hinzufügen</translation>
    </message>
</context>
<context>
    <name>ScreenDev</name>
    <message>
        <location filename="../src/qml/screens/ScreenDev.qml" line="20" />
        <location filename="../src/qml/screens/ScreenDev.qml" line="25" />
        <location filename="../src/qml/screens/ScreenDev.qml" line="117" />
        <source>Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenDev.qml" line="21" />
        <source>Resume</source>
        <translation>Fortsetzen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenDev.qml" line="43" />
        <source>Developer Options</source>
        <translation>Entwickleroptionen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenDev.qml" line="60" />
        <source>Calculate the DNS Stamp here:</source>
        <translation>DNS-Stamp hier berechnen:</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenDev.qml" line="72" />
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenDev.qml" line="90" />
        <source>Keep N lines</source>
        <translation>N Zeilen behalten</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenDev.qml" line="134" />
        <source>Logfile</source>
        <translation>Logdatei</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenDev.qml" line="195" />
        <source>Enter description</source>
        <translation>Beschreibung eingeben</translation>
    </message>
</context>
<context>
    <name>ScreenFilter</name>
    <message>
        <location filename="../src/qml/screens/ScreenFilter.qml" line="92" />
        <source>Your Filters</source>
        <translation>Deine Filter</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenFilter.qml" line="117" />
        <source>Basic Filter</source>
        <translation>Basisfilter</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenFilter.qml" line="131" />
        <source>As soon as you activate safe surfing, advertisements are blocked and thus triggered tracking is prevented. Your surfing behavior remains anonymous and you can surf carefree.</source>
        <translation>Sobald du sicheres Surfen aktivierst, wird Werbung blockiert und damit ausgelöstes Tracking verhindert. Dein Surfverhalten bleibt anonym und du kannst sorgenfrei surfen.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenFilter.qml" line="143" />
        <source>Family Filter</source>
        <translation>Familienfilter</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenFilter.qml" line="144" />
        <source>
The VELNOR family filter blocks access to over 1 million websites that are not intended for children's eyes.</source>
        <translation>
Der VELNOR-Familienfilter sperrt den Zugriff auf über 1 Million Webseiten, die nicht für Kinderaugen bestimmt sind.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenFilter.qml" line="155" />
        <source>Social-Media Filter</source>
        <translation>Social-Media-Filter</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenFilter.qml" line="156" />
        <source>Whether for self-protection or for family members - VELNOR offers you the opportunity to stop the consumption of these time-consuming networks by blocking requests.</source>
        <translation>Ob zum Selbstschutz oder für Familienmitglieder – VELNOR bietet dir die Möglichkeit, den Konsum dieser zeitraubenden Netzwerke durch das Blockieren von Anfragen zu stoppen.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenFilter.qml" line="165" />
        <location filename="../src/qml/screens/ScreenFilter.qml" line="195" />
        <source>Filter Regions</source>
        <translation>Regionen filtern</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenFilter.qml" line="172" />
        <source>Add Region</source>
        <translation>Region hinzufügen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenFilter.qml" line="227" />
        <source>Remove %1</source>
        <translation>%1 entfernen</translation>
    </message>
</context>
<context>
    <name>ScreenFilterRegions</name>
    <message>
        <location filename="../src/qml/screens/ScreenFilterRegions.qml" line="14" />
        <source>Add Region</source>
        <translation>Region hinzufügen</translation>
    </message>
</context>
<context>
    <name>ScreenHelp</name>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="40" />
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="52" />
        <source>Frequently asked questions</source>
        <translation>Häufig gestellte Fragen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="68" />
        <source>Warum sollte ich Werbung blockieren lassen?</source>
        <translation>Warum sollte ich Werbung blockieren lassen?</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="69" />
        <source>Die Werbeindustrie wertet aus, welche Seiten du besuchst und wonach du suchst, und zeigt dir dazu passende Anzeigen. Werbung beeinflusst uns auch dann, wenn wir sie gar nicht bewusst anschauen – Kinder und Jugendliche ganz besonders. Hinter vielen Anzeigen stehen zudem Trackingnetzwerke, die aufzeichnen, wie du auf die Werbung reagierst: So gibst du ungewollt persönliche Daten preis.
Mehr über die verschiedenen Arten von Onlinewerbung liest du in unserem Blogartikel.</source>
        <translation>Die Werbeindustrie wertet aus, welche Seiten du besuchst und wonach du suchst, und zeigt dir dazu passende Anzeigen. Werbung beeinflusst uns auch dann, wenn wir sie gar nicht bewusst anschauen – Kinder und Jugendliche ganz besonders. Hinter vielen Anzeigen stehen zudem Trackingnetzwerke, die aufzeichnen, wie du auf die Werbung reagierst: So gibst du ungewollt persönliche Daten preis.
Mehr über die verschiedenen Arten von Onlinewerbung liest du in unserem Blogartikel.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="72" />
        <source>Was machen Trackingnetzwerke?</source>
        <translation>Was machen Trackingnetzwerke?</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="73" />
        <source>Trackingnetzwerke untersuchen dein Verhalten im Netz, zum Beispiel welche Seiten du besuchst. Auch die Geräte in deinem WLAN zu Hause, etwa Fernseher oder Smart-Home-Geräte, können verfolgt werden und verraten dabei deine persönlichen Gewohnheiten.
Mehr zum Thema Tracking erfährst du in unserem Blogartikel.</source>
        <translation>Trackingnetzwerke untersuchen dein Verhalten im Netz, zum Beispiel welche Seiten du besuchst. Auch die Geräte in deinem WLAN zu Hause, etwa Fernseher oder Smart-Home-Geräte, können verfolgt werden und verraten dabei deine persönlichen Gewohnheiten.
Mehr zum Thema Tracking erfährst du in unserem Blogartikel.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="76" />
        <source>Was ist Malware</source>
        <translation>Was ist Malware</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="77" />
        <source>Das Wort Malware setzt sich aus „malicious“ (bösartig) und „Software“ zusammen. Gemeint sind schädliche Programme jeder Art: Sie verlangsamen dein System, durchsuchen oder löschen persönliche Daten oder beeinträchtigen sogar die Hardware. Dazu gehören auch Adware-Pop-ups, die zusammen mit Trackingwerkzeugen deinen Standort oder deinen Browserverlauf auswerten oder sogar deine Antivirensoftware abschalten können.
Mehr über Malware erfährst du in unserem Blogartikel.</source>
        <translation>Das Wort Malware setzt sich aus „malicious“ (bösartig) und „Software“ zusammen. Gemeint sind schädliche Programme jeder Art: Sie verlangsamen dein System, durchsuchen oder löschen persönliche Daten oder beeinträchtigen sogar die Hardware. Dazu gehören auch Adware-Pop-ups, die zusammen mit Trackingwerkzeugen deinen Standort oder deinen Browserverlauf auswerten oder sogar deine Antivirensoftware abschalten können.
Mehr über Malware erfährst du in unserem Blogartikel.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="80" />
        <source>Warum melden sich viele Menschen von Solzialen Netzwerken ab?</source>
        <translation>Warum melden sich viele Menschen von Sozialen Netzwerken ab?</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="81" />
        <source>Viele Menschen möchten soziale Netzwerke wie facebook und instagram blockieren: um das Sammeln ihrer persönlichen Daten zu beenden und weil sie dort den größten Teil ihrer Zeit im Netz verbringen. Diese Seiten ganz oder zu bestimmten Zeiten zu sperren, ist ein erster konsequenter Schritt.</source>
        <translation>Viele Menschen möchten soziale Netzwerke wie facebook und instagram blockieren: um das Sammeln ihrer persönlichen Daten zu beenden und weil sie dort den größten Teil ihrer Zeit im Netz verbringen. Diese Seiten ganz oder zu bestimmten Zeiten zu sperren, ist ein erster konsequenter Schritt.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="84" />
        <source>Welchen Vorteil bietet die DNS-basierte Lösung?</source>
        <translation>Welchen Vorteil bietet die DNS-basierte Lösung?</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="85" />
        <source>Anders als Browsereinstellungen oder zusätzliche Programme wird die DNS-basierte Lösung am Router eingerichtet. Der Schutz gilt damit automatisch für jedes Gerät in deinem WLAN: Es gibt nichts zu prüfen, nichts zu aktualisieren und für neue Geräte nichts neu einzurichten.
Was DNS-Server von Browser-Plug-ins unterscheidet, liest du in unserem Blogartikel.</source>
        <translation>Anders als Browsereinstellungen oder zusätzliche Programme wird die DNS-basierte Lösung am Router eingerichtet. Der Schutz gilt damit automatisch für jedes Gerät in deinem WLAN: Es gibt nichts zu prüfen, nichts zu aktualisieren und für neue Geräte nichts neu einzurichten.
Was DNS-Server von Browser-Plug-ins unterscheidet, liest du in unserem Blogartikel.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="104" />
        <source>Your Feedback</source>
        <translation>Dein Feedback</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="110" />
        <source>While protection is on, Firefox keeps its own DNS over HTTPS off and iCloud Private Relay stays off on this network, so their lookups are filtered too.</source>
        <translation>Solange der Schutz an ist, lässt Firefox sein eigenes DNS über HTTPS aus und iCloud Privat-Relay bleibt in diesem Netz aus, damit auch ihre Anfragen gefiltert werden.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="129" />
        <source>Send us your feedback or questions</source>
        <translation>Sende uns dein Feedback oder deine Fragen</translation>
    </message>
</context>
<context>
    <name>ScreenSettings</name>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" />
        <source>Keep the query history</source>
        <translation>Anfrageverlauf aufbewahren</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" />
        <source>Off</source>
        <translation>Aus</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" />
        <source>1 day</source>
        <translation>1 Tag</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" />
        <source>7 days</source>
        <translation>7 Tage</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" />
        <source>30 days</source>
        <translation>30 Tage</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" />
        <source>90 days</source>
        <translation>90 Tage</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="94" />
        <location filename="../src/qml/screens/ScreenSettings.qml" line="213" />
        <source>Split DNS</source>
        <translation>Split DNS</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="109" />
        <location filename="../src/qml/screens/ScreenSettings.qml" line="164" />
        <location filename="../src/qml/screens/ScreenSettings.qml" line="240" />
        <source>Network</source>
        <translation>Netzwerk</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="110" />
        <source>e.g. *.your-domain.com</source>
        <translation>z. B. *.deine-domain.de</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="122" />
        <location filename="../src/qml/screens/ScreenSettings.qml" line="165" />
        <location filename="../src/qml/screens/ScreenSettings.qml" line="240" />
        <source>IP-Address</source>
        <translation>IP-Adresse</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="123" />
        <source>e.g. 123.456.789.001</source>
        <translation>z. B. 123.456.789.001</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="134" />
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="166" />
        <source>Options</source>
        <translation>Optionen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="264" />
        <source>Delete rule</source>
        <translation>Regel löschen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="295" />
        <source>Advanced Options</source>
        <translation>Erweiterte Optionen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="306" />
        <source>Show developer options</source>
        <translation>Entwickleroptionen anzeigen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="307" />
        <source>Activate strict mode</source>
        <translation>Strengen Modus aktivieren</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="336" />
        <source>Changes that lower protection need an administrator</source>
        <translation>Änderungen, die den Schutz verringern, brauchen einen Administrator</translation>
    </message>
</context>
<context>
    <name>ScreenStart</name>
    <message>
        <location filename="../src/qml/screens/ScreenStart.qml" line="129" />
        <source>Velnor</source>
        <translation>Velnor</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenStart.qml" line="256" />
        <location filename="../src/qml/screens/ScreenStart.qml" line="338" />
        <location filename="../src/qml/screens/ScreenStart.qml" line="367" />
        <location filename="../src/qml/screens/ScreenStart.qml" line="402" />
        <source>Blocked requests</source>
        <translation>Blockierte Anfragen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenStart.qml" line="306" />
        <source>Today's stats</source>
        <translation>Heutige Statistik</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenStart.qml" line="357" />
        <source>Your Filters</source>
        <translation>Deine Filter</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenStart.qml" />
        <source>Resume</source>
        <translation>Fortsetzen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenStart.qml" line="284" />
        <source>Network login: filtering paused until %1 so the sign-in page can load</source>
        <translation>Netzwerk-Anmeldung: Filter bis %1 pausiert, damit die Anmeldeseite laden kann</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenStart.qml" line="310" />
        <source>Protection could not be switched on: %1</source>
        <translation>Schutz konnte nicht eingeschaltet werden: %1</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenStart.qml" line="311" />
        <source>An administrator&apos;s approval is needed for this change</source>
        <translation>Für diese Änderung ist die Zustimmung eines Administrators nötig</translation>
    </message>
</context>
<context>
    <name>StdBtn</name>
    <message>
        <location filename="../src/qml/buttons/StdBtn.qml" line="9" />
        <source>btnText</source>
        <translation>btnText</translation>
    </message>
</context>
<context>
    <name>StdInputItem</name>
    <message>
        <location filename="../src/qml/components/StdInputItem.qml" line="33" />
        <source>Your label</source>
        <translation>Deine Beschriftung</translation>
    </message>
    <message>
        <location filename="../src/qml/components/StdInputItem.qml" line="59" />
        <source>Enter description</source>
        <translation>Beschreibung eingeben</translation>
    </message>
</context>
<context>
    <name>StdText</name>
    <message>
        <location filename="../src/qml/fonts/StdText.qml" line="13" />
        <source>Enter Text …</source>
        <translation>Text eingeben …</translation>
    </message>
</context>
<context>
    <name>StdTextAreaItem</name>
    <message>
        <location filename="../src/qml/components/StdTextAreaItem.qml" line="21" />
        <source>Your label</source>
        <translation>Deine Beschriftung</translation>
    </message>
    <message>
        <location filename="../src/qml/components/StdTextAreaItem.qml" line="41" />
        <source>Enter description</source>
        <translation>Beschreibung eingeben</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../src/qml/main.qml" line="128" />
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <location filename="../src/qml/main.qml" line="132" />
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <location filename="../src/qml/main.qml" />
        <source>Velnor paused until %1</source>
        <translation>Velnor pausiert bis %1</translation>
    </message>
    <message>
        <location filename="../src/qml/main.qml" />
        <source>Pause for 5 minutes</source>
        <translation>5 Minuten pausieren</translation>
    </message>
    <message>
        <location filename="../src/qml/main.qml" />
        <source>Pause for 1 hour</source>
        <translation>1 Stunde pausieren</translation>
    </message>
    <message>
        <location filename="../src/qml/main.qml" />
        <source>Pause until tomorrow</source>
        <translation>Bis morgen pausieren</translation>
    </message>
    <message>
        <location filename="../src/qml/main.qml" />
        <source>Resume</source>
        <translation>Fortsetzen</translation>
    </message>
    <message>
        <location filename="../src/qml/main.qml" line="124" />
        <source>Velnor: filtering paused for a network login page</source>
        <translation>Velnor: Filter für eine Netzwerk-Anmeldeseite pausiert</translation>
    </message>
</context>
<context>
    <name>ScreenLists</name>
    <message>
        <location filename="../src/qml/screens/ScreenLists.qml" />
        <source>Your lists</source>
        <translation>Ihre Listen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenLists.qml" />
        <source>Recently blocked</source>
        <translation>Zuletzt blockiert</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenLists.qml" />
        <source>No name has been blocked yet.</source>
        <translation>Bisher wurde kein Name blockiert.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenLists.qml" />
        <source>%1, blocked by %2 at %3</source>
        <translation>%1, blockiert durch %2 um %3</translation>
    </message>
    <message numerus="yes">
        <location filename="../src/qml/screens/ScreenLists.qml" />
        <source>%1 · %2 · %n time(s)</source>
        <translation>
            <numerusform>%1 · %2 · %n-mal</numerusform>
            <numerusform>%1 · %2 · %n-mal</numerusform>
        </translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenLists.qml" />
        <source>Allow</source>
        <translation>Zulassen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenLists.qml" />
        <source>Allow %1</source>
        <translation>%1 zulassen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenLists.qml" />
        <source>Always allow</source>
        <translation>Immer zulassen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenLists.qml" />
        <source>Always block</source>
        <translation>Immer blockieren</translation>
    </message>
</context>
<context>
    <name>UserListColumn</name>
    <message>
        <location filename="../src/qml/components/UserListColumn.qml" />
        <source>Domain name</source>
        <translation>Domainname</translation>
    </message>
    <message>
        <location filename="../src/qml/components/UserListColumn.qml" />
        <source>example.com</source>
        <translation>beispiel.de</translation>
    </message>
    <message>
        <location filename="../src/qml/components/UserListColumn.qml" />
        <source>Name to allow</source>
        <translation>Zuzulassender Name</translation>
    </message>
    <message>
        <location filename="../src/qml/components/UserListColumn.qml" />
        <source>Name to block</source>
        <translation>Zu blockierender Name</translation>
    </message>
    <message>
        <location filename="../src/qml/components/UserListColumn.qml" />
        <source>Add</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <location filename="../src/qml/components/UserListColumn.qml" />
        <source>Add to the allow list</source>
        <translation>Zur Zulassungsliste hinzufügen</translation>
    </message>
    <message>
        <location filename="../src/qml/components/UserListColumn.qml" />
        <source>Add to the block list</source>
        <translation>Zur Sperrliste hinzufügen</translation>
    </message>
    <message>
        <location filename="../src/qml/components/UserListColumn.qml" />
        <source>Delete %1</source>
        <translation>%1 löschen</translation>
    </message>
</context>
<context>
    <name>UserLists</name>
    <message>
        <location filename="../src/userlists.cpp" />
        <source>Enter a domain name such as example.com.</source>
        <translation>Geben Sie einen Domainnamen wie beispiel.de ein.</translation>
    </message>
    <message>
        <location filename="../src/userlists.cpp" />
        <source>A domain name has at most 253 characters.</source>
        <translation>Ein Domainname hat höchstens 253 Zeichen.</translation>
    </message>
    <message>
        <location filename="../src/userlists.cpp" />
        <source>A domain name has no empty parts between dots.</source>
        <translation>Ein Domainname hat keine leeren Teile zwischen Punkten.</translation>
    </message>
    <message>
        <location filename="../src/userlists.cpp" />
        <source>Use only letters a–z, digits, &apos;-&apos; and &apos;_&apos; between the dots.</source>
        <translation>Zwischen den Punkten nur Buchstaben a–z, Ziffern, „-“ und „_“ verwenden.</translation>
    </message>
    <message>
        <location filename="../src/userlists.cpp" />
        <source>A part between dots has at most 63 characters.</source>
        <translation>Ein Teil zwischen Punkten hat höchstens 63 Zeichen.</translation>
    </message>
    <message>
        <location filename="../src/userlists.cpp" />
        <source>Basic filter</source>
        <translation>Basisfilter</translation>
    </message>
    <message>
        <location filename="../src/userlists.cpp" />
        <source>Family filter</source>
        <translation>Familienfilter</translation>
    </message>
    <message>
        <location filename="../src/userlists.cpp" />
        <source>Social media filter</source>
        <translation>Social-Media-Filter</translation>
    </message>
    <message>
        <location filename="../src/userlists.cpp" />
        <source>Your block list</source>
        <translation>Ihre Sperrliste</translation>
    </message>
    <message>
        <location filename="../src/userlists.cpp" />
        <source>Browser bypass check</source>
        <translation>Umgehungsprüfung des Browsers</translation>
    </message>
</context>
<context>
    <name>ServiceCommunicator</name>
    <message>
        <location filename="../src/servicecommunicator.cpp" />
        <source>A list holds at most %1 names.</source>
        <translation>Eine Liste fasst höchstens %1 Namen.</translation>
    </message>
    <message>
        <location filename="../src/privilegedlaunch.cpp" />
        <source>The Velnor service is missing. Reinstall Velnor to switch protection on.</source>
        <translation>Der Velnor-Dienst fehlt. Installieren Sie Velnor neu, um den Schutz einzuschalten.</translation>
    </message>
    <message>
        <location filename="../src/privilegedlaunch.cpp" />
        <source>The Velnor service is not running. An administrator can start it: sudo systemctl start velnord</source>
        <translation>Der Velnor-Dienst läuft nicht. Ein Administrator kann ihn starten: sudo systemctl start velnord</translation>
    </message>
    <message>
        <location filename="../src/privilegedlaunch.cpp" />
        <source>Velnor is managed by an administrator of this computer</source>
        <translation>Velnor wird von einem Administrator dieses Computers verwaltet</translation>
    </message>
    <message>
        <location filename="../src/privilegedlaunch.cpp" />
        <source>The administrator's authorization was refused. Click Activate to ask again.</source>
        <translation>Die Freigabe durch einen Administrator wurde verweigert. Klicken Sie auf Aktivieren, um erneut zu fragen.</translation>
    </message>
    <message>
        <location filename="../src/privilegedlaunch.cpp" />
        <source>No authentication agent runs to ask for an administrator's password. Start your desktop's polkit agent, then click Activate.</source>
        <translation>Es läuft kein Authentifizierungsagent, der nach dem Passwort eines Administrators fragen kann. Starten Sie den Polkit-Agenten Ihrer Arbeitsumgebung und klicken Sie dann auf Aktivieren.</translation>
    </message>
    <message>
        <location filename="../src/privilegedlaunch.cpp" />
        <source>The Velnor service could not be prepared. Reinstall Velnor, then click Activate.</source>
        <translation>Der Velnor-Dienst konnte nicht vorbereitet werden. Installieren Sie Velnor neu und klicken Sie dann auf Aktivieren.</translation>
    </message>
</context>
<context>
    <name>Activity</name>
    <message numerus="yes">
        <location filename="../src/activity.cpp" />
        <source>%1: %n lookup(s), %2 blocked</source>
        <translation>
            <numerusform>%1: %n Anfrage, %2 blockiert</numerusform>
            <numerusform>%1: %n Anfragen, %2 blockiert</numerusform>
        </translation>
    </message>
    <message>
        <location filename="../src/activity.cpp" />
        <source>No lookups in this range.</source>
        <translation>Keine Anfragen in diesem Zeitraum.</translation>
    </message>
    <message numerus="yes">
        <location filename="../src/activity.cpp" />
        <source>%n lookup(s) in this range, %1 blocked (%2 %). Busiest: %3.</source>
        <translation>
            <numerusform>%n Anfrage in diesem Zeitraum, %1 blockiert (%2 %). Am meisten: %3.</numerusform>
            <numerusform>%n Anfragen in diesem Zeitraum, %1 blockiert (%2 %). Am meisten: %3.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>QueryLogModel</name>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>Blocked</source>
        <translation>Blockiert</translation>
    </message>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>Allowed</source>
        <translation>Zugelassen</translation>
    </message>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>No such name</source>
        <translation>Name unbekannt</translation>
    </message>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>Failed</source>
        <translation>Fehlgeschlagen</translation>
    </message>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>Refused</source>
        <translation>Abgelehnt</translation>
    </message>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>Checked by the filter</source>
        <translation>Vom Filter geprüft</translation>
    </message>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>Your split-DNS rule</source>
        <translation>Ihre Split-DNS-Regel</translation>
    </message>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>Local network</source>
        <translation>Lokales Netzwerk</translation>
    </message>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>From memory</source>
        <translation>Aus dem Speicher</translation>
    </message>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>From memory (resolver unreachable)</source>
        <translation>Aus dem Speicher (Resolver nicht erreichbar)</translation>
    </message>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>Canary name</source>
        <translation>Kontrollname</translation>
    </message>
</context>
<context>
    <name>ScreenActivity</name>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Activity</source>
        <translation>Aktivität</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Range</source>
        <translation>Zeitraum</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Day</source>
        <translation>Tag</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Week</source>
        <translation>Woche</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Month</source>
        <translation>Monat</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Clear history</source>
        <translation>Verlauf löschen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Allowed and blocked lookups</source>
        <translation>Zugelassene und blockierte Anfragen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Allowed</source>
        <translation>Zugelassen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Blocked</source>
        <translation>Blockiert</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Top blocked</source>
        <translation>Am häufigsten blockiert</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Top asked</source>
        <translation>Am häufigsten angefragt</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Query log</source>
        <translation>Anfrageprotokoll</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Search names</source>
        <translation>Namen suchen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Blocked only</source>
        <translation>Nur blockierte</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Nothing has been looked up yet.</source>
        <translation>Noch keine Anfragen.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>%1 %2 %3: %4, %5</source>
        <translation>%1 %2 %3: %4, %5</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Allow</source>
        <translation>Zulassen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Block</source>
        <translation>Blockieren</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Allow %1</source>
        <translation>%1 zulassen</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Block %1</source>
        <translation>%1 blockieren</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Clear history?</source>
        <translation>Verlauf löschen?</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Every logged lookup and every count of the charts is deleted. This cannot be undone.</source>
        <translation>Alle protokollierten Anfragen und alle Zahlen der Diagramme werden gelöscht. Das lässt sich nicht rückgängig machen.</translation>
    </message>
</context>
</TS>