<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="en_US" sourcelanguage="en_US">
<context>
    <name>AppState</name>
    <message>
        <location filename="../src/appstate.cpp" />
        <source>Velnor active</source>
        <translation>Velnor active</translation>
    </message>
    <message>
        <location filename="../src/appstate.cpp" />
        <source>Paused until %1</source>
        <translation>Paused until %1</translation>
    </message>
    <message>
        <location filename="../src/appstate.cpp" />
        <source>Velnor inactiv</source>
        <translation>Velnor inactive</translation>
    </message>
    <message>
        <location filename="../src/appstate.cpp" />
        <source>No requests are currently blocked</source>
        <translation>No requests are currently blocked</translation>
    </message>
    <message numerus="yes">
        <location filename="../src/appstate.cpp" />
        <source>%1 of %n request(s) have been blocked by the filters you selected.</source>
        <translation>
            <numerusform>%1 of %n request has been blocked by the filters you selected.</numerusform>
            <numerusform>%1 of %n requests have been blocked by the filters you selected.</numerusform>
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
        <translation>Updater will close the application in order to complete installation.
Continue?</translation>
    </message>
    <message>
        <location filename="../src/qml/update/CloseAppDialog.qml" line="44" />
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location filename="../src/qml/update/CloseAppDialog.qml" line="49" />
        <source>Ok</source>
        <translation>Ok</translation>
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
        <translation>DNS server</translation>
    </message>
</context>
<context>
    <name>FaqItem</name>
    <message>
        <location filename="../src/qml/components/FaqItem.qml" line="38" />
        <source>Show answer</source>
        <translation>Show answer</translation>
    </message>
    <message>
        <location filename="../src/qml/components/FaqItem.qml" line="38" />
        <source>Hide answer</source>
        <translation>Hide answer</translation>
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
        <translation>Basic Filter</translation>
    </message>
    <message>
        <location filename="../src/filtersmodel.cpp" line="57" />
        <source>Social-Media Filter</source>
        <translation>Social-Media Filter</translation>
    </message>
    <message>
        <location filename="../src/filtersmodel.cpp" line="58" />
        <source>Family Filter</source>
        <translation>Family Filter</translation>
    </message>
    <message>
        <location filename="../src/filtersmodel.cpp" line="59" />
        <location filename="../src/filtersmodel.cpp" line="264" />
        <location filename="../src/filtersmodel.cpp" line="286" />
        <location filename="../src/filtersmodel.cpp" line="306" />
        <source>Summary</source>
        <translation>Summary</translation>
    </message>
    <message numerus="yes">
        <location filename="../src/filtersmodel.cpp" />
        <source>%n request(s) (%1%)</source>
        <translation>
            <numerusform>%n request (%1%)</numerusform>
            <numerusform>%n requests (%1%)</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <location filename="../src/filtersmodel.cpp" />
        <source>%n request(s) of %1 blocked</source>
        <translation>
            <numerusform>%n request of %1 blocked</numerusform>
            <numerusform>%n requests of %1 blocked</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <location filename="../src/filtersmodel.cpp" />
        <source>%n request(s) of %1 processed
by other Servers</source>
        <translation>
            <numerusform>%n request of %1 processed
by other Servers</numerusform>
            <numerusform>%n requests of %1 processed
by other Servers</numerusform>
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
        <translation>Your block list</translation>
    </message>
</context>
<context>
    <name>MainMenu</name>
    <message>
        <location filename="../src/qml/components/MainMenu.qml" />
        <source>Activity</source>
        <translation>Activity</translation>
    </message>
    <message>
        <location filename="../src/qml/components/MainMenu.qml" line="45" />
        <source>Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <location filename="../src/qml/components/MainMenu.qml" line="52" />
        <source>Filters</source>
        <translation>Filters</translation>
    </message>
    <message>
        <location filename="../src/qml/components/MainMenu.qml" line="59" />
        <source>Settings</source>
        <translation>Settings</translation>
    </message>
    <message>
        <location filename="../src/qml/components/MainMenu.qml" line="66" />
        <source>Help</source>
        <translation>Help</translation>
    </message>
    <message>
        <location filename="../src/qml/components/MainMenu.qml" line="73" />
        <source>Developer</source>
        <translation>Developer</translation>
    </message>
    <message>
        <location filename="../src/qml/components/MainMenu.qml" />
        <source>Your lists</source>
        <translation>Your lists</translation>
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
        <translation>A new version of Velnor is available.
Do you want to download and install the update?</translation>
    </message>
    <message>
        <location filename="../src/qml/update/NewVersionDialog.qml" line="45" />
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <location filename="../src/qml/update/NewVersionDialog.qml" line="50" />
        <source>Ok</source>
        <translation>Ok</translation>
    </message>
</context>
<context>
    <name>OnOffBtn</name>
    <message>
        <location filename="../src/qml/buttons/OnOffBtn.qml" line="12" />
        <source>Deactivate</source>
        <translation>Deactivate</translation>
    </message>
    <message>
        <location filename="../src/qml/buttons/OnOffBtn.qml" line="12" />
        <source>Activate</source>
        <translation>Activate</translation>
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
        <translation>Downloading new version :</translation>
    </message>
    <message>
        <location filename="../src/qml/update/ProgressUpdateDialog.qml" line="63" />
        <source>Cancel</source>
        <translation>Cancel</translation>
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
        <translation>Add Region</translation>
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
        <translation>Resume</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenDev.qml" line="43" />
        <source>Developer Options</source>
        <translation>Developer Options</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenDev.qml" line="60" />
        <source>Calculate the DNS Stamp here:</source>
        <translation>Calculate the DNS Stamp here:</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenDev.qml" line="72" />
        <source>Copy</source>
        <translation>Copy</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenDev.qml" line="90" />
        <source>Keep N lines</source>
        <translation>Keep N lines</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenDev.qml" line="134" />
        <source>Logfile</source>
        <translation>Logfile</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenDev.qml" line="195" />
        <source>Enter description</source>
        <translation>Enter description</translation>
    </message>
</context>
<context>
    <name>ScreenFilter</name>
    <message>
        <location filename="../src/qml/screens/ScreenFilter.qml" line="92" />
        <source>Your Filters</source>
        <translation>Your Filters</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenFilter.qml" line="117" />
        <source>Basic Filter</source>
        <translation>Basic Filter</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenFilter.qml" line="131" />
        <source>As soon as you activate safe surfing, advertisements are blocked and thus triggered tracking is prevented. Your surfing behavior remains anonymous and you can surf carefree.</source>
        <translation>As soon as you activate safe surfing, advertisements are blocked and thus triggered tracking is prevented. Your surfing behavior remains anonymous and you can surf carefree.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenFilter.qml" line="143" />
        <source>Family Filter</source>
        <translation>Family Filter</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenFilter.qml" line="144" />
        <source>
The VELNOR family filter blocks access to over 1 million websites that are not intended for children's eyes.</source>
        <translation>
The VELNOR family filter blocks access to over 1 million websites that are not intended for children's eyes.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenFilter.qml" line="155" />
        <source>Social-Media Filter</source>
        <translation>Social-Media Filter</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenFilter.qml" line="156" />
        <source>Whether for self-protection or for family members - VELNOR offers you the opportunity to stop the consumption of these time-consuming networks by blocking requests.</source>
        <translation>Whether for self-protection or for family members - VELNOR offers you the opportunity to stop the consumption of these time-consuming networks by blocking requests.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenFilter.qml" line="165" />
        <location filename="../src/qml/screens/ScreenFilter.qml" line="195" />
        <source>Filter Regions</source>
        <translation>Filter Regions</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenFilter.qml" line="172" />
        <source>Add Region</source>
        <translation>Add Region</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenFilter.qml" line="227" />
        <source>Remove %1</source>
        <translation>Remove %1</translation>
    </message>
</context>
<context>
    <name>ScreenFilterRegions</name>
    <message>
        <location filename="../src/qml/screens/ScreenFilterRegions.qml" line="14" />
        <source>Add Region</source>
        <translation>Add Region</translation>
    </message>
</context>
<context>
    <name>ScreenHelp</name>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="40" />
        <source>Help</source>
        <translation>Help</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="52" />
        <source>Frequently asked questions</source>
        <translation>Frequently asked questions</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="68" />
        <source>Warum sollte ich Werbung blockieren lassen?</source>
        <translation>Why should I have advertising blocked?</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="69" />
        <source>Die Werbeindustrie wertet aus, welche Seiten du besuchst und wonach du suchst, und zeigt dir dazu passende Anzeigen. Werbung beeinflusst uns auch dann, wenn wir sie gar nicht bewusst anschauen – Kinder und Jugendliche ganz besonders. Hinter vielen Anzeigen stehen zudem Trackingnetzwerke, die aufzeichnen, wie du auf die Werbung reagierst: So gibst du ungewollt persönliche Daten preis.
Mehr über die verschiedenen Arten von Onlinewerbung liest du in unserem Blogartikel.</source>
        <translation>The advertising industry analyses which sites you visit and what you search for, and shows you matching ads. Advertising influences us even when we do not consciously look at it – children and teenagers in particular. Behind many ads there are also tracking networks that record how you react to the advertising: so you unwittingly give away personal data.
Read more about the different kinds of online advertising in our blog article.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="72" />
        <source>Was machen Trackingnetzwerke?</source>
        <translation>What do tracking networks do?</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="73" />
        <source>Trackingnetzwerke untersuchen dein Verhalten im Netz, zum Beispiel welche Seiten du besuchst. Auch die Geräte in deinem WLAN zu Hause, etwa Fernseher oder Smart-Home-Geräte, können verfolgt werden und verraten dabei deine persönlichen Gewohnheiten.
Mehr zum Thema Tracking erfährst du in unserem Blogartikel.</source>
        <translation>Tracking networks examine your behaviour on the net, for example which sites you visit. The devices in your Wi-Fi at home, such as televisions or smart-home devices, can be tracked as well and so reveal your personal habits.
Learn more about tracking in our blog article.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="76" />
        <source>Was ist Malware</source>
        <translation>What is malware?</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="77" />
        <source>Das Wort Malware setzt sich aus „malicious“ (bösartig) und „Software“ zusammen. Gemeint sind schädliche Programme jeder Art: Sie verlangsamen dein System, durchsuchen oder löschen persönliche Daten oder beeinträchtigen sogar die Hardware. Dazu gehören auch Adware-Pop-ups, die zusammen mit Trackingwerkzeugen deinen Standort oder deinen Browserverlauf auswerten oder sogar deine Antivirensoftware abschalten können.
Mehr über Malware erfährst du in unserem Blogartikel.</source>
        <translation>The word malware joins “malicious” and “software”. It means harmful programs of any kind: they slow down your system, search or delete personal data, or even impair the hardware. This includes adware pop-ups, which together with tracking tools can examine your location or your browser history, or even switch off your antivirus software.
Learn more about malware in our blog article.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="80" />
        <source>Warum melden sich viele Menschen von Solzialen Netzwerken ab?</source>
        <translation>Why do many people leave social networks?</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="81" />
        <source>Viele Menschen möchten soziale Netzwerke wie facebook und instagram blockieren: um das Sammeln ihrer persönlichen Daten zu beenden und weil sie dort den größten Teil ihrer Zeit im Netz verbringen. Diese Seiten ganz oder zu bestimmten Zeiten zu sperren, ist ein erster konsequenter Schritt.</source>
        <translation>Many people want to block social networks such as facebook and instagram: to stop the collection of their personal data and because they spend most of their time online there. Blocking these sites completely or at certain times is a first consistent step.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="84" />
        <source>Welchen Vorteil bietet die DNS-basierte Lösung?</source>
        <translation>What is the advantage of the DNS-based solution?</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="85" />
        <source>Anders als Browsereinstellungen oder zusätzliche Programme wird die DNS-basierte Lösung am Router eingerichtet. Der Schutz gilt damit automatisch für jedes Gerät in deinem WLAN: Es gibt nichts zu prüfen, nichts zu aktualisieren und für neue Geräte nichts neu einzurichten.
Was DNS-Server von Browser-Plug-ins unterscheidet, liest du in unserem Blogartikel.</source>
        <translation>Unlike browser settings or additional programs, the DNS-based solution is set up at the router. The protection therefore covers every device in your Wi-Fi automatically: there is nothing to check, nothing to update and nothing to set up again for new devices.
Read what distinguishes DNS servers from browser plug-ins in our blog article.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="104" />
        <source>Your Feedback</source>
        <translation>Your Feedback</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="110" />
        <source>While protection is on, Firefox keeps its own DNS over HTTPS off and iCloud Private Relay stays off on this network, so their lookups are filtered too.</source>
        <translation>While protection is on, Firefox keeps its own DNS over HTTPS off and iCloud Private Relay stays off on this network, so their lookups are filtered too.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenHelp.qml" line="129" />
        <source>Send us your feedback or questions</source>
        <translation>Send us your feedback or questions</translation>
    </message>
</context>
<context>
    <name>ScreenSettings</name>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" />
        <source>Keep the query history</source>
        <translation>Keep the query history</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" />
        <source>Off</source>
        <translation>Off</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" />
        <source>1 day</source>
        <translation>1 day</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" />
        <source>7 days</source>
        <translation>7 days</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" />
        <source>30 days</source>
        <translation>30 days</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" />
        <source>90 days</source>
        <translation>90 days</translation>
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
        <translation>Network</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="110" />
        <source>e.g. *.your-domain.com</source>
        <translation>e.g. *.your-domain.com</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="122" />
        <location filename="../src/qml/screens/ScreenSettings.qml" line="165" />
        <location filename="../src/qml/screens/ScreenSettings.qml" line="240" />
        <source>IP-Address</source>
        <translation>IP-Address</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="123" />
        <source>e.g. 123.456.789.001</source>
        <translation>e.g. 123.456.789.001</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="134" />
        <source>Add</source>
        <translation>Add</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="166" />
        <source>Options</source>
        <translation>Options</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="264" />
        <source>Delete rule</source>
        <translation>Delete rule</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="295" />
        <source>Advanced Options</source>
        <translation>Advanced Options</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="306" />
        <source>Show developer options</source>
        <translation>Show developer options</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="307" />
        <source>Activate strict mode</source>
        <translation>Activate strict mode</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenSettings.qml" line="336" />
        <source>Changes that lower protection need an administrator</source>
        <translation>Changes that lower protection need an administrator</translation>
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
        <translation>Blocked requests</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenStart.qml" line="306" />
        <source>Today's stats</source>
        <translation>Today's stats</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenStart.qml" line="357" />
        <source>Your Filters</source>
        <translation>Your Filters</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenStart.qml" />
        <source>Resume</source>
        <translation>Resume</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenStart.qml" line="284" />
        <source>Network login: filtering paused until %1 so the sign-in page can load</source>
        <translation>Network login: filtering paused until %1 so the sign-in page can load</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenStart.qml" line="310" />
        <source>Protection could not be switched on: %1</source>
        <translation>Protection could not be switched on: %1</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenStart.qml" line="311" />
        <source>An administrator&apos;s approval is needed for this change</source>
        <translation>An administrator&apos;s approval is needed for this change</translation>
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
        <translation>Your label</translation>
    </message>
    <message>
        <location filename="../src/qml/components/StdInputItem.qml" line="59" />
        <source>Enter description</source>
        <translation>Enter description</translation>
    </message>
</context>
<context>
    <name>StdText</name>
    <message>
        <location filename="../src/qml/fonts/StdText.qml" line="13" />
        <source>Enter Text …</source>
        <translation>Enter Text …</translation>
    </message>
</context>
<context>
    <name>StdTextAreaItem</name>
    <message>
        <location filename="../src/qml/components/StdTextAreaItem.qml" line="21" />
        <source>Your label</source>
        <translation>Your label</translation>
    </message>
    <message>
        <location filename="../src/qml/components/StdTextAreaItem.qml" line="41" />
        <source>Enter description</source>
        <translation>Enter description</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../src/qml/main.qml" line="128" />
        <source>Open</source>
        <translation>Open</translation>
    </message>
    <message>
        <location filename="../src/qml/main.qml" line="132" />
        <source>Quit</source>
        <translation>Quit</translation>
    </message>
    <message>
        <location filename="../src/qml/main.qml" />
        <source>Velnor paused until %1</source>
        <translation>Velnor paused until %1</translation>
    </message>
    <message>
        <location filename="../src/qml/main.qml" />
        <source>Pause for 5 minutes</source>
        <translation>Pause for 5 minutes</translation>
    </message>
    <message>
        <location filename="../src/qml/main.qml" />
        <source>Pause for 1 hour</source>
        <translation>Pause for 1 hour</translation>
    </message>
    <message>
        <location filename="../src/qml/main.qml" />
        <source>Pause until tomorrow</source>
        <translation>Pause until tomorrow</translation>
    </message>
    <message>
        <location filename="../src/qml/main.qml" />
        <source>Resume</source>
        <translation>Resume</translation>
    </message>
    <message>
        <location filename="../src/qml/main.qml" line="124" />
        <source>Velnor: filtering paused for a network login page</source>
        <translation>Velnor: filtering paused for a network login page</translation>
    </message>
</context>
<context>
    <name>ScreenLists</name>
    <message>
        <location filename="../src/qml/screens/ScreenLists.qml" />
        <source>Your lists</source>
        <translation>Your lists</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenLists.qml" />
        <source>Recently blocked</source>
        <translation>Recently blocked</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenLists.qml" />
        <source>No name has been blocked yet.</source>
        <translation>No name has been blocked yet.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenLists.qml" />
        <source>%1, blocked by %2 at %3</source>
        <translation>%1, blocked by %2 at %3</translation>
    </message>
    <message numerus="yes">
        <location filename="../src/qml/screens/ScreenLists.qml" />
        <source>%1 · %2 · %n time(s)</source>
        <translation>
            <numerusform>%1 · %2 · %n time</numerusform>
            <numerusform>%1 · %2 · %n times</numerusform>
        </translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenLists.qml" />
        <source>Allow</source>
        <translation>Allow</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenLists.qml" />
        <source>Allow %1</source>
        <translation>Allow %1</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenLists.qml" />
        <source>Always allow</source>
        <translation>Always allow</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenLists.qml" />
        <source>Always block</source>
        <translation>Always block</translation>
    </message>
</context>
<context>
    <name>UserListColumn</name>
    <message>
        <location filename="../src/qml/components/UserListColumn.qml" />
        <source>Domain name</source>
        <translation>Domain name</translation>
    </message>
    <message>
        <location filename="../src/qml/components/UserListColumn.qml" />
        <source>example.com</source>
        <translation>example.com</translation>
    </message>
    <message>
        <location filename="../src/qml/components/UserListColumn.qml" />
        <source>Name to allow</source>
        <translation>Name to allow</translation>
    </message>
    <message>
        <location filename="../src/qml/components/UserListColumn.qml" />
        <source>Name to block</source>
        <translation>Name to block</translation>
    </message>
    <message>
        <location filename="../src/qml/components/UserListColumn.qml" />
        <source>Add</source>
        <translation>Add</translation>
    </message>
    <message>
        <location filename="../src/qml/components/UserListColumn.qml" />
        <source>Add to the allow list</source>
        <translation>Add to the allow list</translation>
    </message>
    <message>
        <location filename="../src/qml/components/UserListColumn.qml" />
        <source>Add to the block list</source>
        <translation>Add to the block list</translation>
    </message>
    <message>
        <location filename="../src/qml/components/UserListColumn.qml" />
        <source>Delete %1</source>
        <translation>Delete %1</translation>
    </message>
</context>
<context>
    <name>UserLists</name>
    <message>
        <location filename="../src/userlists.cpp" />
        <source>Enter a domain name such as example.com.</source>
        <translation>Enter a domain name such as example.com.</translation>
    </message>
    <message>
        <location filename="../src/userlists.cpp" />
        <source>A domain name has at most 253 characters.</source>
        <translation>A domain name has at most 253 characters.</translation>
    </message>
    <message>
        <location filename="../src/userlists.cpp" />
        <source>A domain name has no empty parts between dots.</source>
        <translation>A domain name has no empty parts between dots.</translation>
    </message>
    <message>
        <location filename="../src/userlists.cpp" />
        <source>Use only letters a–z, digits, &apos;-&apos; and &apos;_&apos; between the dots.</source>
        <translation>Use only letters a–z, digits, &apos;-&apos; and &apos;_&apos; between the dots.</translation>
    </message>
    <message>
        <location filename="../src/userlists.cpp" />
        <source>A part between dots has at most 63 characters.</source>
        <translation>A part between dots has at most 63 characters.</translation>
    </message>
    <message>
        <location filename="../src/userlists.cpp" />
        <source>Basic filter</source>
        <translation>Basic filter</translation>
    </message>
    <message>
        <location filename="../src/userlists.cpp" />
        <source>Family filter</source>
        <translation>Family filter</translation>
    </message>
    <message>
        <location filename="../src/userlists.cpp" />
        <source>Social media filter</source>
        <translation>Social media filter</translation>
    </message>
    <message>
        <location filename="../src/userlists.cpp" />
        <source>Your block list</source>
        <translation>Your block list</translation>
    </message>
    <message>
        <location filename="../src/userlists.cpp" />
        <source>Browser bypass check</source>
        <translation>Browser bypass check</translation>
    </message>
</context>
<context>
    <name>ServiceCommunicator</name>
    <message>
        <location filename="../src/servicecommunicator.cpp" />
        <source>A list holds at most %1 names.</source>
        <translation>A list holds at most %1 names.</translation>
    </message>
    <message>
        <location filename="../src/privilegedlaunch.cpp" />
        <source>The Velnor service is missing. Reinstall Velnor to switch protection on.</source>
        <translation>The Velnor service is missing. Reinstall Velnor to switch protection on.</translation>
    </message>
    <message>
        <location filename="../src/privilegedlaunch.cpp" />
        <source>The Velnor service is not running. An administrator can start it: sudo systemctl start velnord</source>
        <translation>The Velnor service is not running. An administrator can start it: sudo systemctl start velnord</translation>
    </message>
    <message>
        <location filename="../src/privilegedlaunch.cpp" />
        <source>Velnor is managed by an administrator of this computer</source>
        <translation>Velnor is managed by an administrator of this computer</translation>
    </message>
    <message>
        <location filename="../src/privilegedlaunch.cpp" />
        <source>The administrator's authorization was refused. Click Activate to ask again.</source>
        <translation>The administrator's authorization was refused. Click Activate to ask again.</translation>
    </message>
    <message>
        <location filename="../src/privilegedlaunch.cpp" />
        <source>No authentication agent runs to ask for an administrator's password. Start your desktop's polkit agent, then click Activate.</source>
        <translation>No authentication agent runs to ask for an administrator's password. Start your desktop's polkit agent, then click Activate.</translation>
    </message>
    <message>
        <location filename="../src/privilegedlaunch.cpp" />
        <source>The Velnor service could not be prepared. Reinstall Velnor, then click Activate.</source>
        <translation>The Velnor service could not be prepared. Reinstall Velnor, then click Activate.</translation>
    </message>
</context>
<context>
    <name>Activity</name>
    <message numerus="yes">
        <location filename="../src/activity.cpp" />
        <source>%1: %n lookup(s), %2 blocked</source>
        <translation>
            <numerusform>%1: %n lookup, %2 blocked</numerusform>
            <numerusform>%1: %n lookups, %2 blocked</numerusform>
        </translation>
    </message>
    <message>
        <location filename="../src/activity.cpp" />
        <source>No lookups in this range.</source>
        <translation>No lookups in this range.</translation>
    </message>
    <message numerus="yes">
        <location filename="../src/activity.cpp" />
        <source>%n lookup(s) in this range, %1 blocked (%2 %). Busiest: %3.</source>
        <translation>
            <numerusform>%n lookup in this range, %1 blocked (%2 %). Busiest: %3.</numerusform>
            <numerusform>%n lookups in this range, %1 blocked (%2 %). Busiest: %3.</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>QueryLogModel</name>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>Blocked</source>
        <translation>Blocked</translation>
    </message>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>Allowed</source>
        <translation>Allowed</translation>
    </message>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>No such name</source>
        <translation>No such name</translation>
    </message>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>Failed</source>
        <translation>Failed</translation>
    </message>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>Refused</source>
        <translation>Refused</translation>
    </message>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>Checked by the filter</source>
        <translation>Checked by the filter</translation>
    </message>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>Your split-DNS rule</source>
        <translation>Your split-DNS rule</translation>
    </message>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>Local network</source>
        <translation>Local network</translation>
    </message>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>From memory</source>
        <translation>From memory</translation>
    </message>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>From memory (resolver unreachable)</source>
        <translation>From memory (resolver unreachable)</translation>
    </message>
    <message>
        <location filename="../src/querylogmodel.cpp" />
        <source>Canary name</source>
        <translation>Canary name</translation>
    </message>
</context>
<context>
    <name>ScreenActivity</name>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Activity</source>
        <translation>Activity</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Range</source>
        <translation>Range</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Day</source>
        <translation>Day</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Week</source>
        <translation>Week</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Month</source>
        <translation>Month</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Clear history</source>
        <translation>Clear history</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Allowed and blocked lookups</source>
        <translation>Allowed and blocked lookups</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Allowed</source>
        <translation>Allowed</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Blocked</source>
        <translation>Blocked</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Top blocked</source>
        <translation>Top blocked</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Top asked</source>
        <translation>Top asked</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Query log</source>
        <translation>Query log</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Search names</source>
        <translation>Search names</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Blocked only</source>
        <translation>Blocked only</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Nothing has been looked up yet.</source>
        <translation>Nothing has been looked up yet.</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>%1 %2 %3: %4, %5</source>
        <translation>%1 %2 %3: %4, %5</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Allow</source>
        <translation>Allow</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Block</source>
        <translation>Block</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Allow %1</source>
        <translation>Allow %1</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Block %1</source>
        <translation>Block %1</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Clear history?</source>
        <translation>Clear history?</translation>
    </message>
    <message>
        <location filename="../src/qml/screens/ScreenActivity.qml" />
        <source>Every logged lookup and every count of the charts is deleted. This cannot be undone.</source>
        <translation>Every logged lookup and every count of the charts is deleted. This cannot be undone.</translation>
    </message>
</context>
</TS>